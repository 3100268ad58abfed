// The status page in Chromium against the real dashboard.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  Dashboard,
  details,
  kStoreDown,
  launchBrowser,
  openContext,
  screenshotPath,
  sleep,
  storeStatus,
  text,
  waitForState,
} from "./harness.mjs";

const kDash = "\u2014";
let browser;

before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// Runs `body` with a fresh dashboard and page, then checks that nothing went wrong in the
// browser and takes everything down.
async function withPage(options, body) {
  const dashboard = await Dashboard.start(options.status);
  const session = await openContext(browser, options);
  try {
    await body({ dashboard, ...session });
    assert.deepEqual(session.problems, []);
  } finally {
    await session.context.close();
    await dashboard.stop();
  }
}

function statusRequests(apiRequests) {
  return apiRequests.filter((request) => request.path === "/api/status").length;
}

async function activityTexts(page) {
  return page.locator("#activity li span").allTextContents();
}

describe("token", () => {
  test("without a token no request is made and the session is reported unavailable", async () => {
    await withPage({}, async ({ dashboard, page, apiRequests }) => {
      await page.goto(dashboard.origin + "/");
      await waitForState(page, "offline");
      await sleep(2500);
      assert.deepEqual(apiRequests, []);
      assert.equal(
        await text(page, "#message"),
        "This dashboard session is unavailable. Open the status dashboard again from the tray menu.",
      );
      assert.equal(await page.locator("#message").isVisible(), true);
      assert.deepEqual(await activityTexts(page), ["Daemon unavailable.", "Dashboard opened"]);
      assert.equal(await text(page, "#state-title"), "Daemon unavailable.");
    });
  });

  test("the token leaves the address bar, stays in the tab and survives a reload", async () => {
    await withPage({ status: storeStatus({ details: details() }) }, async ({ dashboard, page, apiRequests }) => {
      await page.goto(dashboard.launchUrl);
      await waitForState(page, "unlocked");
      assert.equal(page.url(), dashboard.origin + "/");
      const token = new URL(dashboard.launchUrl).hash.slice("#token=".length);
      assert.equal(await page.evaluate(() => sessionStorage.getItem("vellumar-status-token")), token);
      // The entry with the token was replaced, not pushed: one step back is the blank page.
      await page.goBack();
      assert.equal(page.url(), "about:blank");
      await page.goForward();
      assert.equal(page.url(), dashboard.origin + "/");

      const before = statusRequests(apiRequests);
      await page.reload();
      await waitForState(page, "unlocked");
      assert.ok(statusRequests(apiRequests) > before);
      assert.equal(page.url(), dashboard.origin + "/");
      assert.equal(await page.locator("#message").isHidden(), true);
      assert.equal(await text(page, "#connections"), "5");
    });
  });

  test("a token the dashboard refuses ends polling and is forgotten", async () => {
    await withPage({ allowStatuses: [401] }, async ({ dashboard, page, apiRequests }) => {
      const url = new URL(dashboard.launchUrl);
      url.hash = "#token=" + "0".repeat(64);
      await page.goto(url.href);
      await waitForState(page, "offline");
      assert.equal(await text(page, "#message"), "This dashboard session is unavailable. Open the status dashboard again from the tray menu.");
      assert.equal(await page.evaluate(() => sessionStorage.getItem("vellumar-status-token")), null);
      await sleep(4500);
      assert.equal(statusRequests(apiRequests), 1);
    });
  });
});

// Each state as the stand-in reports it, with what the page must show.
const kStates = [
  {
    name: "offline",
    status: kStoreDown,
    title: "Daemon unavailable.",
    description: "The local service is stopped, busy, or needs an update.",
    hint: "Choose Start daemon in the tray menu, or run vellumar daemon. Update both the CLI and daemon together.",
    dot: "state-dot offline",
    badge: "Unavailable",
    counters: kDash,
    providers: ["Available when unlocked", "Available when unlocked"],
    activeDots: [false, false],
  },
  {
    name: "setup",
    status: storeStatus({ initialized: false, unlocked: false }),
    title: "Ready for a new beginning.",
    description: "The service is running. Your local vault has not been initialized yet.",
    hint: "Run vellumar init in a terminal to set up your local password.",
    dot: "state-dot setup",
    badge: "Not configured",
    counters: kDash,
    providers: ["Available when unlocked", "Available when unlocked"],
    activeDots: [false, false],
  },
  {
    // Details sent by a locked service are withheld all the same.
    name: "locked",
    status: storeStatus({ unlocked: false, details: details({ providers: ["onedrive"] }) }),
    title: "Your vault is locked.",
    description: "Vellumar is running. Library and synchronization details are hidden while locked.",
    hint: "Run vellumar unlock in a terminal to view more details.",
    dot: "state-dot locked",
    badge: "Locked",
    counters: kDash,
    providers: ["Available when unlocked", "Available when unlocked"],
    activeDots: [false, false],
  },
  {
    name: "unlocked",
    status: storeStatus({ details: details({ providers: ["onedrive"] }) }),
    title: "Your vault is unlocked.",
    description: "Your local service is ready. This page shows status without displaying your stored content.",
    hint: null,
    dot: "state-dot unlocked",
    badge: "Ready",
    counters: { vaults: "3", connections: "5", proxies: "2", sessions: "3", pending: "5", uploads: "4", downloads: "1", applied: "7", rejected: "0", dirty: "1" },
    providers: ["Connected", "Not connected"],
    activeDots: [true, false],
  },
  {
    // Syncing but not listed as connected: the syncing text beside an inactive dot.
    name: "unlocked-syncing",
    state: "unlocked",
    status: storeStatus({ details: details({ syncing: ["google_drive"] }) }),
    title: "Your vault is unlocked.",
    description: "Your local service is ready. This page shows status without displaying your stored content.",
    hint: null,
    dot: "state-dot unlocked",
    badge: "Syncing",
    counters: { connections: "5" },
    providers: ["Not connected", "Syncing"],
    activeDots: [false, false],
  },
  {
    // Unlocked without details looks locked in the sync panel.
    name: "unlocked-no-details",
    state: "unlocked",
    status: storeStatus(),
    title: "Your vault is unlocked.",
    hint: null,
    dot: "state-dot unlocked",
    badge: "Locked",
    counters: kDash,
    providers: ["Available when unlocked", "Available when unlocked"],
    activeDots: [false, false],
  },
];

const kCounterIds = ["vaults", "connections", "proxies", "sessions", "pending", "uploads", "downloads", "applied", "rejected", "dirty"];

describe("states", () => {
  for (const state of kStates) {
    test(`${state.name}: title, hint, counters, providers, badge and footer`, async () => {
      await withPage({ status: state.status }, async ({ dashboard, page }) => {
        const started = Math.floor(Date.now() / 1000);
        await page.goto(dashboard.launchUrl);
        // The first probe may still be under way: wait for the state this fixture makes.
        await waitForState(page, state.state || state.name);
        await page.waitForFunction(() => snapshot !== null && snapshot.checked_at > 0);
        await page.screenshot({ path: screenshotPath(`state-${state.name}`), fullPage: true });

        assert.equal(await text(page, "#state-title"), state.title);
        if (state.description) assert.equal(await text(page, "#state-description"), state.description);
        assert.equal(await page.getAttribute("#state-dot", "class"), state.dot);
        const hint = page.locator("#state-hint");
        if (state.hint === null) {
          assert.equal(await hint.isHidden(), true);
          assert.equal(await hint.textContent(), "");
        } else {
          assert.equal(await hint.textContent(), state.hint);
          assert.equal(await hint.isVisible(), true);
        }
        assert.equal(await text(page, "#sync-label"), state.badge);

        for (const id of kCounterIds) {
          const expected = typeof state.counters === "string" ? state.counters : state.counters[id];
          if (expected !== undefined) assert.equal(await text(page, `#${id}`), expected, id);
        }
        assert.deepEqual([await text(page, "#onedrive"), await text(page, "#google_drive")], state.providers);
        const dots = [];
        for (const id of ["#onedrive-dot", "#google_drive-dot"]) {
          dots.push(await page.locator(id).evaluate((node) => node.classList.contains("active")));
        }
        assert.deepEqual(dots, state.activeDots);

        // The record always comes from the tray, also while the store is down; the platform is
        // the one the tray was built for.
        const platform = await page.evaluate(() => snapshot.platform);
        assert.equal(await text(page, "#platform"), { windows: "Windows", linux: "Linux", macos: "macOS" }[platform]);
        assert.equal(await text(page, "#version"), "v0.1.7");
        const checked = await page.getAttribute("#checked", "datetime");
        assert.match(checked, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z$/);
        assert.ok(Date.parse(checked) / 1000 >= started - 5);
        assert.match(await text(page, "#checked"), /^\d\d:\d\d:\d\d( [AP]M)?$/);
        assert.equal(await page.locator("#message").isHidden(), true);
      });
    });
  }

  test("connecting: before the first answer", async () => {
    await withPage({}, async ({ dashboard, page }) => {
      // The first status answer never arrives, so the page stays as it starts.
      await page.route("**/api/status", () => {});
      await page.goto(dashboard.launchUrl);
      await page.waitForFunction(() => busy);
      await page.screenshot({ path: screenshotPath("state-connecting"), fullPage: true });
      assert.equal(await text(page, "#state-title"), "Connecting...");
      assert.equal(await text(page, "#state-description"), "Checking the local service.");
      assert.equal(await page.getAttribute("#state-dot", "class"), "state-dot connecting");
      assert.equal(await page.locator("#state-hint").isHidden(), true);
      assert.equal(await text(page, "#vaults"), kDash);
      assert.equal(await text(page, "#platform"), "Vellumar");
      assert.equal(await text(page, "#version"), kDash);
      assert.equal(await text(page, "#checked"), kDash);
      assert.equal(await page.getAttribute("#checked", "datetime"), "");
      assert.deepEqual(await activityTexts(page), ["Dashboard opened"]);
      assert.equal(await page.locator("#refresh").isDisabled(), true);
      await page.unrouteAll({ behavior: "ignoreErrors" });
    });
  });
});

describe("failures", () => {
  test("a 403 stops polling for good, also across a reload", async () => {
    await withPage({ allowStatuses: [403] }, async ({ dashboard, page, apiRequests }) => {
      await page.goto(dashboard.launchUrl);
      await waitForState(page, "unlocked");
      await page.route("**/api/status", (route) => route.fulfill({ status: 403, body: "" }));
      await page.waitForFunction(() => errorKey === "authError");
      const count = statusRequests(apiRequests);
      assert.equal(await page.evaluate(() => token), "");
      assert.equal(await page.evaluate(() => sessionStorage.getItem("vellumar-status-token")), null);
      await sleep(4500);
      assert.equal(statusRequests(apiRequests), count);
      assert.equal(await page.locator("#refresh").isEnabled(), true);
      await page.click("#refresh");
      await sleep(300);
      assert.equal(statusRequests(apiRequests), count);

      await page.reload();
      await waitForState(page, "offline");
      await sleep(2500);
      assert.equal(statusRequests(apiRequests), count);
      assert.equal(await text(page, "#message"), "This dashboard session is unavailable. Open the status dashboard again from the tray menu.");
    });
  });

  test("a 500 shows the disconnection and the next 200 clears it", async () => {
    const status = storeStatus({ details: details({ vaults: 12 }) });
    await withPage({ status, allowStatuses: [500] }, async ({ dashboard, page }) => {
      let failures = 1;
      await page.route("**/api/status", (route) => {
        if (failures-- > 0) return route.fulfill({ status: 500, body: "" });
        return route.continue();
      });
      await page.goto(dashboard.launchUrl);
      await waitForState(page, "offline");
      assert.equal(
        await text(page, "#message"),
        "The dashboard has disconnected. Reopen it from the tray menu if the service was restarted.",
      );
      assert.equal(await text(page, "#vaults"), kDash);
      await waitForState(page, "unlocked");
      assert.equal(await page.locator("#message").isHidden(), true);
      assert.equal(await text(page, "#vaults"), "12");
      assert.deepEqual(await activityTexts(page), ["Your vault is unlocked.", "Daemon unavailable.", "Dashboard opened"]);
    });
  });

  test("an answer that takes 5 seconds is given up after 4 and polling goes on", async () => {
    await withPage({}, async ({ dashboard, page }) => {
      // The page notes when its first status request starts and when the state leaves
      // connecting, so the time is measured on the page's own clock.
      await page.addInitScript(() => {
        const original = window.fetch;
        window.fetch = (...args) => {
          window.firstRequestAt ??= performance.now();
          return original(...args);
        };
        document.addEventListener("vellumar-state", () => {
          window.firstUpdate ??= { at: performance.now(), state: stateKey, error: errorKey };
        });
      });
      let slow = 1;
      await page.route("**/api/status", async (route) => {
        if (slow-- <= 0) return route.continue();
        await sleep(5000);
        await route.continue().catch(() => {});
      });
      await page.goto(dashboard.launchUrl);
      await page.waitForFunction(() => busy);
      assert.equal(await page.locator("#refresh").isDisabled(), true);
      await page.waitForFunction(() => window.firstUpdate !== undefined, null, { timeout: 8000 });
      // The next tick may already have brought a good answer; the first update is the one to see.
      const first = await page.evaluate(() => ({ ...window.firstUpdate, at: window.firstUpdate.at - window.firstRequestAt }));
      assert.equal(first.state, "offline");
      assert.equal(first.error, "fetchError");
      assert.ok(first.at >= 4000 && first.at < 5000, `gave up after ${first.at} ms`);
      await waitForState(page, "unlocked");
      assert.equal(await page.locator("#message").isHidden(), true);
      await page.unrouteAll({ behavior: "wait" });
    });
  });

  test("a click on the refresh button asks at once; ticks during a request are skipped", async () => {
    await withPage({}, async ({ dashboard, page }) => {
      // Counted on the page, so that a count and the state it goes with are read in one task.
      await page.addInitScript(() => {
        const original = window.fetch;
        window.statusFetches = 0;
        window.fetch = (...args) => {
          window.statusFetches += 1;
          return original(...args);
        };
        // How many requests had been made when each answer was drawn.
        window.fetchesAtUpdate = [];
        document.addEventListener("vellumar-state", () => window.fetchesAtUpdate.push(window.statusFetches));
      });
      let hold = false;
      await page.route("**/api/status", async (route) => {
        if (hold) await sleep(3000);
        await route.continue().catch(() => {});
      });
      await page.goto(dashboard.launchUrl);
      await waitForState(page, "unlocked");
      hold = true;
      const started = await page.waitForFunction(() => {
        if (busy) return false;
        const before = window.statusFetches;
        document.getElementById("refresh").click();
        return {
          asked: window.statusFetches - before,
          disabled: document.getElementById("refresh").disabled,
          count: window.statusFetches,
          updates: window.fetchesAtUpdate.length,
        };
      });
      const click = await started.jsonValue();
      assert.deepEqual([click.asked, click.disabled], [1, true]);
      // The 3-second answer spans at least one 2-second tick, which must not ask again.
      const answered = await page.waitForFunction((n) => window.fetchesAtUpdate[n], click.updates, { timeout: 5000 });
      assert.equal(await answered.jsonValue(), click.count);
      hold = false;
      await page.unrouteAll({ behavior: "wait" });
    });
  });

  test("footer of a record with an unknown platform, no version and no time", async () => {
    await withPage({}, async ({ dashboard, page }) => {
      await page.route("**/api/status", (route) =>
        route.fulfill({
          status: 200,
          contentType: "application/json",
          body: JSON.stringify({ connected: false, checked_at: 0, app_version: "", platform: "plan9", service: null }),
        }),
      );
      await page.goto(dashboard.launchUrl);
      await waitForState(page, "offline");
      assert.equal(await text(page, "#platform"), "Vellumar");
      assert.equal(await text(page, "#version"), kDash);
      assert.equal(await text(page, "#checked"), kDash);
      assert.equal(await page.getAttribute("#checked", "datetime"), "");
      assert.equal(await page.locator("#message").isHidden(), true);
    });
  });

  test("a body that is not JSON counts as a failure and polling goes on", async () => {
    await withPage({}, async ({ dashboard, page, apiRequests }) => {
      await page.route("**/api/status", (route) =>
        route.fulfill({ status: 200, contentType: "application/json", body: "{not json" }),
      );
      await page.goto(dashboard.launchUrl);
      await page.waitForFunction(() => errorKey === "fetchError");
      await sleep(2500);
      assert.ok(statusRequests(apiRequests) >= 2);
    });
  });
});

describe("formatting and language", () => {
  test("counters follow the page language: 12,345 in English and 12.345 in German", async () => {
    const status = storeStatus({ details: details({ vaults: 12345, proxies: 1000, remote_sessions: 234 }) });
    await withPage({ status }, async ({ dashboard, page }) => {
      await page.goto(dashboard.launchUrl);
      await waitForState(page, "unlocked");
      assert.equal(await text(page, "#vaults"), "12,345");
      assert.equal(await text(page, "#connections"), "1,234");
      await page.selectOption("#language", "de");
      assert.equal(await text(page, "#vaults"), "12.345");
      assert.equal(await text(page, "#connections"), "1.234");
      assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
      assert.equal(await page.evaluate(() => localStorage.getItem("vellumar-status-language")), "de");
    });
  });

  test("a language change redraws every text at once, without a request", async () => {
    await withPage({ status: kStoreDown }, async ({ dashboard, page, apiRequests }) => {
      await page.goto(dashboard.launchUrl);
      await waitForState(page, "offline");
      // The switch and the reading happen in one task, so no answer can arrive in between.
      const drawn = await page.evaluate(() => {
        const select = document.getElementById("language");
        select.value = "fr";
        select.dispatchEvent(new Event("change"));
        return {
          title: document.getElementById("state-title").textContent,
          hint: document.getElementById("state-hint").textContent,
          live: document.querySelector("[data-i18n=live]").textContent,
          activity: [...document.querySelectorAll("#activity li span")].map((node) => node.textContent),
          label: document.getElementById("refresh").getAttribute("aria-label"),
          lang: document.documentElement.lang,
          frenchHint: translations.fr.offlineHint,
        };
      });
      assert.deepEqual(drawn, {
        title: "Service indisponible.",
        hint: drawn.frenchHint,
        live: "EN DIRECT",
        activity: ["Service indisponible.", "Tableau de bord ouvert"],
        label: "Actualiser l'état",
        lang: "fr",
        frenchHint: drawn.frenchHint,
      });
      assert.match(drawn.hint, /vellumar daemon/);
      assert.notEqual(drawn.hint, "Choose Start daemon in the tray menu, or run vellumar daemon. Update both the CLI and daemon together.");

      // A stored language wins over the browser's on the next load.
      const before = apiRequests.length;
      await page.reload();
      await waitForState(page, "offline");
      assert.ok(apiRequests.length > before);
      assert.equal(await page.inputValue("#language"), "fr");
      assert.equal(await text(page, "[data-i18n=refresh]"), "Actualiser l'état");
    });
  });

  test("Japanese while connecting; German falls back for nothing it has", async () => {
    await withPage({ locale: "ja-JP" }, async ({ dashboard, page }) => {
      await page.route("**/api/status", () => {});
      await page.goto(dashboard.launchUrl);
      await page.waitForFunction(() => busy);
      assert.equal(await page.inputValue("#language"), "ja");
      assert.equal(await text(page, "#state-title"), "接続中…");
      assert.equal(await text(page, "[data-i18n=refresh]"), "状態を更新");
      const lookups = await page.evaluate(() => {
        document.getElementById("language").value = "de";
        document.getElementById("language").dispatchEvent(new Event("change"));
        return { live: t("live"), missing: t("noSuchKey"), cardMissing: cardText("noSuchKey"), title: document.getElementById("state-title").textContent };
      });
      assert.deepEqual(lookups, { live: "LIVE", missing: "noSuchKey", cardMissing: "", title: "Verbindung wird hergestellt…" });
      await page.unrouteAll({ behavior: "ignoreErrors" });
    });
  });

  test("a preferred language outside the five falls back to English; de-AT gives German", async () => {
    for (const [locale, expected] of [["es-ES", "en"], ["de-AT", "de"], ["zh-CN", "zh"]]) {
      await withPage({ locale, status: kStoreDown }, async ({ dashboard, page }) => {
        await page.goto(dashboard.launchUrl);
        await waitForState(page, "offline");
        assert.equal(await page.evaluate(() => language), expected, locale);
        assert.equal(await page.evaluate(() => document.documentElement.lang), expected, locale);
      });
    }
  });
});

describe("narrow windows", () => {
  // Sums of two seven-digit counts stay seven digits: the widest values the cards meet.
  const sevenDigits = details({ vaults: 1234567, proxies: 1234567, remote_sessions: 7654321, outbox_pending: 2345678, inbox_pending: 5432109 });
  for (const width of [390, 430]) {
    test(`at ${width} px seven-digit counters keep clear of their texts and nothing scrolls sideways`, async () => {
      const options = { status: storeStatus({ details: sevenDigits }), viewport: { width, height: 900 } };
      await withPage(options, async ({ dashboard, page }) => {
        await page.goto(dashboard.launchUrl);
        await waitForState(page, "unlocked");
        await page.screenshot({ path: screenshotPath(`counters-${width}`), fullPage: true });
        const cards = await page.locator(".metric-card").evaluateAll((nodes) =>
          nodes.map((card) => {
            const value = card.querySelector(".metric-value");
            const texts = [...card.querySelectorAll(".metric-title, .metric-note")];
            const textRight = Math.max(...texts.map((node) => node.getBoundingClientRect().right));
            return { value: value.textContent, space: value.getBoundingClientRect().left - textRight };
          }),
        );
        assert.deepEqual(cards.map((card) => card.value), ["1,234,567", "8,888,888", "7,777,787"]);
        for (const card of cards) assert.ok(card.space >= 8, JSON.stringify(card));
        const scroll = await page.evaluate(() => [document.scrollingElement.scrollWidth, document.scrollingElement.clientWidth]);
        assert.ok(scroll[0] <= scroll[1], JSON.stringify(scroll));
      });
    });
  }
});

describe("activity", () => {
  test("six changes keep six entries, newest first, and push out the first", async () => {
    await withPage({ status: kStoreDown }, async ({ dashboard, page }) => {
      await page.goto(dashboard.launchUrl);
      await waitForState(page, "offline");
      const sequence = [
        ["setup", storeStatus({ initialized: false, unlocked: false })],
        ["locked", storeStatus({ unlocked: false })],
        ["unlocked", storeStatus()],
        ["locked", storeStatus({ unlocked: false })],
        ["offline", kStoreDown],
      ];
      for (const [state, status] of sequence) {
        dashboard.setStatus(status);
        await waitForState(page, state);
      }
      assert.deepEqual(await activityTexts(page), [
        "Daemon unavailable.",
        "Your vault is locked.",
        "Your vault is unlocked.",
        "Your vault is locked.",
        "Ready for a new beginning.",
        "Daemon unavailable.",
      ]);
      const times = await page.locator("#activity time").evaluateAll((nodes) => nodes.map((node) => node.dateTime));
      assert.equal(times.length, 6);
      assert.deepEqual([...times].sort().reverse(), times);
    });
  });
});

// Texts that must stand exactly as written, in the languages that fix them.
const kFixedTexts = {
  connectingTitle: ["Connecting...", "正在连接…", "接続中…", "Verbindung wird hergestellt…", "Connexion…"],
  offlineTitle: ["Daemon unavailable.", "守护进程暂不可用。", "サービスを利用できません。", "Dienst nicht verfügbar.", "Service indisponible."],
  headline: ["A little peace of mind.", "此刻状态，一目了然。", "状態が見える、安心。", "Ein gutes Gefühl.", "L'esprit un peu plus tranquille."],
  proxies: ["proxies", "个代理", "プロキシ", "Proxys", "proxys"],
  sessions: ["remote sessions", "个远程会话", "リモートセッション", "Remote-Sitzungen", "sessions distantes"],
  uploads: ["uploads", "项上传", "アップロード", "Uploads", "envois"],
  dirty: ["awaiting sync", "待同步资料库", "同期待ち", "wartend", "en attente"],
  lockedHint: [
    "Run vellumar unlock in a terminal to view more details.",
    "在终端运行 vellumar unlock，查看详细状态。",
    "ターミナルで vellumar unlock を実行してください。",
    "Führen Sie vellumar unlock im Terminal aus, um Details anzuzeigen.",
    "Exécutez vellumar unlock dans un terminal pour afficher les détails.",
  ],
  cardTypeEvent: ["Event", "日期与事件", "イベント", "Ereignis", "Événement"],
  live: ["LIVE", "实时", "ライブ", "LIVE", "EN DIRECT"],
};

// The only texts that may equal the English ones.
const kSameAsEnglish = ["ja.cardKindUrl", "de.cardKindText", "de.cardKindUrl", "de.cardTypeLink", "de.live", "fr.cardBody", "fr.cardKindDate", "fr.cardKindUrl", "fr.cardTypeNote", "fr.cardTypeContact"];

describe("texts", () => {
  test("five languages with the same 87 keys in the same order, each text its own", async () => {
    await withPage({ status: kStoreDown }, async ({ dashboard, page }) => {
      await page.goto(dashboard.launchUrl);
      const table = await page.evaluate(() => translations);
      assert.deepEqual(Object.keys(table), ["en", "zh", "ja", "de", "fr"]);
      const keys = Object.keys(table.en);
      assert.equal(keys.length, 87);
      assert.deepEqual(keys.slice(0, 3), ["cardEditor", "cardBoundary", "cardDenied"]);
      assert.deepEqual(keys.slice(36, 38), ["cardTypeCredential", "applied"]);
      assert.equal(keys.at(-1), "opened");
      const same = [];
      for (const [code, texts] of Object.entries(table)) {
        assert.deepEqual(Object.keys(texts), keys, code);
        for (const key of keys) {
          assert.equal(typeof texts[key], "string", `${code}.${key}`);
          assert.notEqual(texts[key].trim(), "", `${code}.${key}`);
          if (code !== "en" && texts[key] === table.en[key]) same.push(`${code}.${key}`);
        }
        for (const command of ["vellumar daemon", "vellumar init", "vellumar unlock"]) {
          assert.ok(Object.values(texts).some((value) => value.includes(command)), `${code}: ${command}`);
        }
        assert.equal(texts.connectingTitle.endsWith("\u2026"), code !== "en", code);
      }
      assert.deepEqual(same.sort(), [...kSameAsEnglish].sort());
      assert.match(Object.values(table.en).join(""), /^[\x20-\x7e]*$/);
      for (const [key, texts] of Object.entries(kFixedTexts)) {
        assert.deepEqual(["en", "zh", "ja", "de", "fr"].map((code) => table[code][key]), texts, key);
      }
      // Every text the page names by a data-i18n key is in the table.
      const named = await page.evaluate(() => [...document.querySelectorAll("[data-i18n]")].map((node) => node.dataset.i18n));
      assert.equal(new Set(named).size, 26);
      for (const key of named) assert.ok(keys.includes(key), key);
    });
  });
});
