// Shared fixture of the browser tests: a real dashboard served by the test host program, whose
// status probes and card operations run the stand-in store program in a fresh home folder, and
// Debian's Chromium driven by playwright-core.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";

const host = process.env.VELLUMAR_DASHBOARD_HOST;
const standin = process.env.VELLUMAR_STANDIN;
export const screenshotDir = process.env.VELLUMAR_SCREENSHOTS || path.join(os.tmpdir(), "vellumar-screenshots");

if (!host || !standin) {
  throw new Error("VELLUMAR_DASHBOARD_HOST and VELLUMAR_STANDIN must name the test host and the stand-in");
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
  static async start(status = storeStatus()) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "vellumar-dashboard-"));
    const dashboard = new Dashboard(home);
    dashboard.setStatus(status);
    dashboard.child = spawn(host, [standin, home], { stdio: ["pipe", "pipe", "inherit"] });
    const lines = readline.createInterface({ input: dashboard.child.stdout });
    const [line] = await Promise.race([
      once(lines, "line"),
      once(dashboard.child, "exit").then(([code]) => {
        throw new Error(`dashboard host ended with ${code}`);
      }),
    ]);
    dashboard.launchUrl = line.trim();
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

  async stop() {
    if (this.child.exitCode === null) {
      const exited = once(this.child, "exit");
      this.child.stdin.end();
      await exited;
    }
    fs.rmSync(this.home, { recursive: true, force: true });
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
export async function openContext(browser, { locale = "en-US", allowStatuses = [] } = {}) {
  const context = await browser.newContext({
    locale,
    timezoneId: "UTC",
    reducedMotion: "reduce",
    viewport: { width: 1280, height: 900 },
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

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
