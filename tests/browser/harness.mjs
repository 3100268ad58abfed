// Shared fixture of the browser tests: the real tray program, started beside the stand-in store
// program in fresh folders, serves the dashboard; Debian's Chromium is driven by playwright-core.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const tray = process.env.VELLUMAR_TRAY;
const standin = process.env.VELLUMAR_STANDIN;
export const screenshotDir = process.env.VELLUMAR_SCREENSHOTS || path.join(os.tmpdir(), "vellumar-screenshots");

if (!tray || !standin) {
  throw new Error("VELLUMAR_TRAY and VELLUMAR_STANDIN must name the tray program and the stand-in");
}

// The tray runs the "vellumar" beside its own file, so both are copied into one folder, once
// per test file.
let bin = null;
function trayBin() {
  if (bin === null) {
    bin = fs.mkdtempSync(path.join(os.tmpdir(), "vellumar-tray-bin-"));
    fs.copyFileSync(tray, path.join(bin, "vellumar-tray"));
    fs.copyFileSync(standin, path.join(bin, "vellumar"));
    for (const name of ["vellumar-tray", "vellumar"]) fs.chmodSync(path.join(bin, name), 0o755);
    process.on("exit", () => fs.rmSync(bin, { recursive: true, force: true }));
  }
  return bin;
}

// The status the stand-in reports, as the store's program writes it.
export function storeStatus({ initialized = true, unlocked = true, details = null, version = "4.2.0" } = {}) {
  return { stdout: JSON.stringify({ result: { version, initialized, unlocked, details } }) + "\n" };
}

export function details(overrides = {}) {
  return {
    vaults: 3,
    proxies: 2,
    remote_sessions: 3,
    providers: [],
    syncing: [],
    outbox_pending: 4,
    inbox_pending: 1,
    applied: 7,
    rejected: 0,
    dirty_vaults: 1,
    ...overrides,
  };
}

export const kStoreDown = { exit_status: 1, stdout: "" };

export class Dashboard {
  // The tray with an empty settings file, a data home of its own and a browser that only notes
  // the launch URL it is handed.
  static async start(status = storeStatus()) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "vellumar-dashboard-"));
    const home = path.join(root, "data");
    fs.mkdirSync(home);
    fs.mkdirSync(path.join(root, "user"));
    fs.writeFileSync(path.join(root, "config.toml"), "");
    const record = path.join(root, "browser-record");
    fs.writeFileSync(path.join(root, "browser"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
    const dashboard = new Dashboard(home);
    dashboard.root = root;
    dashboard.setStatus(status);
    const environment = { HOME: path.join(root, "user"), BROWSER: path.join(root, "browser") };
    for (const name of ["PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
      if (process.env[name] !== undefined) environment[name] = process.env[name];
    }
    const args = ["--open", "--port", "0", "--config", path.join(root, "config.toml"), "--home", home];
    dashboard.child = spawn(path.join(trayBin(), "vellumar-tray"), args, {
      cwd: root,
      env: environment,
      stdio: ["ignore", "inherit", "inherit"],
    });
    dashboard.exited = once(dashboard.child, "exit");
    for (let waited = 0; !fs.existsSync(record) || fs.readFileSync(record, "utf8") === ""; waited += 50) {
      if (dashboard.child.exitCode !== null || waited > 15000) {
        await dashboard.stop();
        throw new Error("the tray did not hand its launch URL to the browser");
      }
      await sleep(50);
    }
    dashboard.launchUrl = fs.readFileSync(record, "utf8").split("\n")[0].trim();
    dashboard.origin = new URL(dashboard.launchUrl).origin;
    return dashboard;
  }

  constructor(home) {
    this.home = home;
  }

  setStatus(status) {
    fs.writeFileSync(path.join(this.home, "desktop-status.json"), JSON.stringify(status));
  }

  // Every card request the store received, parsed.
  cardRequests() {
    const file = path.join(this.home, "card-requests.jsonl");
    if (!fs.existsSync(file)) return [];
    return fs
      .readFileSync(file, "utf8")
      .split("\n")
      .filter((line) => line !== "")
      .map((line) => JSON.parse(line));
  }

  writeCardStore(store) {
    fs.writeFileSync(path.join(this.home, "cards.json"), JSON.stringify(store));
  }

  readCardStore() {
    return JSON.parse(fs.readFileSync(path.join(this.home, "cards.json"), "utf8"));
  }

  // Quits the tray as Ctrl+C does and checks that it ends well.
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGINT");
    const [code, signal] = await this.exited;
    fs.rmSync(this.root, { recursive: true, force: true });
    if (code !== 0) throw new Error(`the tray ended with ${code ?? signal}`);
  }
}

// Without these flags Chromium keeps calling hosts this network cannot reach. Playwright gives
// every launch a fresh temporary profile.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

const kLoadFailure = /^Failed to load resource: the server responded with a status of (\d+)/;

// A page in a fresh context that records what must never happen: console errors, uncaught
// exceptions and content security policy violations. Failed loads with a status that the test
// provokes itself are the browser's own notes and are allowed through `allowStatuses`.
export async function openContext(
  browser,
  { locale = "en-US", allowStatuses = [], viewport = { width: 1280, height: 900 } } = {},
) {
  const context = await browser.newContext({
    locale,
    timezoneId: "UTC",
    reducedMotion: "reduce",
    viewport,
  });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    const failed = kLoadFailure.exec(message.text());
    if (failed && allowStatuses.includes(Number(failed[1]))) return;
    problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`exception: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const apiRequests = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith("/api/")) apiRequests.push({ path: url.pathname, method: request.method(), at: Date.now() });
  });
  return { context, page, problems, apiRequests };
}

export function screenshotPath(name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  return path.join(screenshotDir, `${name}.png`);
}

export function text(page, selector) {
  return page.locator(selector).first().textContent();
}

// Waits until the page's own state (connecting, offline, setup, locked, unlocked) is `state`.
export async function waitForState(page, state, timeout = 10000) {
  await page.waitForFunction((wanted) => stateKey === wanted, state, { timeout });
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
