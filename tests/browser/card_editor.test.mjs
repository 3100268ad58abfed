// The card editor in Chromium against the real dashboard, whose card operations reach the
// stand-in's card store.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Dashboard, launchBrowser, openContext, screenshotPath, sleep, storeStatus, waitForState } from "./harness.mjs";

let browser;

before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

const field = (id, name, kind, value, extra = {}) => ({ id, name, kind, value, ...extra });

// A vault with a custom template that has no text of its own, the credential template the
// editor must not offer, and one card holding a sensitive value.
const kStore = {
  vaults: {
    v1: {
      types: [
        { id: "note", name: "Note", fields: [] },
        { id: "contact", name: "Contact", fields: [field("c-mail", "Email", "email", null), field("c-phone", "Phone", "phone", null)] },
        { id: "credential", name: "Credential", fields: [field("c-secret", "Password", "sensitive", null)] },
        { id: "recipe", name: "Recipe", fields: [] },
      ],
      cards: [
        {
          id: "card-1",
          title: "Groceries",
          body: "Weekly",
          card_type: "note",
          pinned: true,
          fields: [field("f-shop", "Shop", "text", "Corner"), field("f-pin", "PIN", "sensitive", "1234"), field("f-odd", "Odd", "hologram", "as text")],
        },
      ],
      next_id: 10,
    },
  },
};

const kPhone = { width: 390, height: 844 };
const kLaptop = { width: 1280, height: 800 };

// Titles wider than a phone: one with spaces and one word that cannot break.
const kLongTitle = "Quarterly household budget with the car insurance renewal, the garden and the school trips";
const kLongWord = "Steuererklaerungsunterlagensammlungsuebersichtsentwurfgemeinsameveranlagung";
const kLongTitleStore = structuredClone(kStore);
kLongTitleStore.vaults.v1.cards.push(
  { id: "card-2", title: kLongTitle, body: "", card_type: "note", fields: [] },
  { id: "card-3", title: kLongWord, body: "", card_type: "note", fields: [] },
);

async function withEditor({ store = kStore, ...options }, body) {
  const dashboard = await Dashboard.start(storeStatus());
  dashboard.writeCardStore(structuredClone(store));
  const session = await openContext(browser, options);
  try {
    await session.page.goto(dashboard.launchUrl);
    await waitForState(session.page, "unlocked");
    await body({ dashboard, ...session, editor: new Editor(session.page) });
    assert.deepEqual(session.problems, []);
  } finally {
    await session.context.close();
    await dashboard.stop();
  }
}

class Editor {
  constructor(page) {
    this.page = page;
    this.section = page.locator("#card-editor");
    this.form = page.locator("#card-editor form");
    this.message = page.locator("#card-message");
    this.picker = page.locator("#card-editor select.card-picker");
    this.title = this.form.getByLabel("Title", { exact: true });
    this.body = this.form.getByLabel("Notes");
    this.type = this.form.getByLabel("Card type");
    this.kind = page.locator("#card-editor form > select");
    this.newName = page.locator("#card-editor form > label").filter({ hasText: "Field name" }).locator("input");
    this.options = this.form.getByLabel("Options, separated by commas");
    this.rows = page.locator("#card-fields .card-field-row");
  }

  async load(vault = "v1") {
    await this.section.getByLabel("Vault ID").fill(vault);
    await this.button("Load cards").click();
    await this.picker.waitFor();
  }

  button(name) {
    return this.section.getByRole("button", { name, exact: true });
  }

  async addField(kind, name, options) {
    await this.kind.selectOption(kind);
    await this.newName.fill(name);
    if (options !== undefined) await this.options.fill(options);
    await this.button("Add field").click();
  }

  async rowNames() {
    return this.rows.locator("input[maxlength='128']").evaluateAll((nodes) => nodes.map((node) => node.value));
  }

  async optionTexts(locator) {
    return locator.locator("option").allTextContents();
  }
}

function ops(requests) {
  return requests.map((request) => request.op);
}

describe("card editor", () => {
  test("open, edit and save a card: put sends the card as read with the edits", async () => {
    await withEditor({}, async ({ dashboard, page, editor }) => {
      await editor.load();
      assert.deepEqual(await editor.optionTexts(editor.picker), ["New card", "Groceries"]);
      assert.deepEqual(await editor.optionTexts(editor.type), ["Note", "Contact", "Recipe"]);
      assert.equal(await editor.type.inputValue(), "note");
      assert.equal(await editor.rows.count(), 0);

      await editor.picker.selectOption({ label: "Groceries" });
      await editor.title.waitFor();
      await page.waitForFunction(() => cardState.content !== null);
      assert.equal(await editor.title.inputValue(), "Groceries");
      assert.equal(await editor.body.inputValue(), "Weekly");
      assert.equal(await editor.type.isDisabled(), true);
      assert.deepEqual(await editor.rowNames(), ["Shop", "PIN", "Odd"]);
      const secret = editor.rows.nth(1).locator("input[type=password]");
      assert.equal(await secret.isDisabled(), true);
      assert.equal(await secret.inputValue(), "");
      assert.equal(await secret.getAttribute("placeholder"), "Sensitive value hidden");
      // An unknown kind is edited as text.
      assert.equal(await editor.rows.nth(2).getByLabel("Value").getAttribute("type"), "text");
      assert.equal(await editor.rows.nth(2).getByLabel("Value").inputValue(), "as text");
      await page.screenshot({ path: screenshotPath("card-editor"), fullPage: true });

      // The open card survives the polls of an unchanged state.
      await sleep(2500);
      assert.equal(await editor.title.inputValue(), "Groceries");

      await editor.title.fill("Groceries 2");
      await editor.body.fill("");
      await editor.rows.nth(0).getByLabel("Value").fill("Market");
      await editor.button("Save card").click();
      await page.waitForFunction(() => document.getElementById("card-message")?.textContent === "Saved");

      const requests = dashboard.cardRequests();
      assert.deepEqual(ops(requests), ["type_list", "list", "read", "put", "type_list", "list"]);
      assert.deepEqual(requests[2], { asset: "card-1", op: "read", vault: "v1" });
      assert.deepEqual(requests[3], {
        asset: "card-1",
        content: {
          body: "",
          card_type: "note",
          fields: [field("f-shop", "Shop", "text", "Market"), field("f-pin", "PIN", "sensitive", "1234"), field("f-odd", "Odd", "hologram", "as text")],
          pinned: true,
          title: "Groceries 2",
        },
        op: "put",
        vault: "v1",
      });
      // Saving closes the card and returns to a new one.
      assert.equal(await editor.picker.inputValue(), "New card");
      assert.deepEqual(await editor.optionTexts(editor.picker), ["New card", "Groceries 2"]);
      assert.equal(await editor.title.inputValue(), "");
      assert.equal(await editor.type.isEnabled(), true);
    });
  });

  test("a card made from a template, with the vault text as typed; Enter submits", async () => {
    await withEditor({}, async ({ dashboard, page, editor }) => {
      await editor.load("fresh ");
      // The stand-in makes a new vault with its own templates.
      assert.deepEqual(await editor.optionTexts(editor.type), ["Note", "Contact"]);
      // A new card starts without fields until the type is changed.
      assert.equal(await editor.rows.count(), 0);
      await editor.type.selectOption("contact");
      assert.deepEqual(await editor.rowNames(), ["Email", "Phone"]);
      await editor.rows.nth(0).getByLabel("Value").fill("ada@example.org");

      // The browser refuses an empty title before any request.
      await editor.button("Save card").click();
      await sleep(300);
      assert.deepEqual(ops(dashboard.cardRequests()), ["type_list", "list"]);

      await editor.title.fill("Ada");
      await editor.body.fill("Met at the fair");
      // Enter in the new field's name saves the card instead of adding a field.
      await editor.newName.fill("Company");
      await editor.newName.press("Enter");
      await page.waitForFunction(() => document.getElementById("card-message")?.textContent === "Saved");

      const requests = dashboard.cardRequests();
      assert.deepEqual(ops(requests), ["type_list", "list", "card_create", "type_list", "list"]);
      assert.equal(requests[0].vault, "fresh ");
      assert.deepEqual(requests[2], {
        body: "Met at the fair",
        card_type: "contact",
        fields: [
          { id: "contact-email", kind: "email", name: "Email", value: "ada@example.org" },
          { id: "contact-phone", kind: "phone", name: "Phone", value: null },
        ],
        op: "card_create",
        title: "Ada",
        vault: "fresh ",
      });
      assert.deepEqual(await editor.optionTexts(editor.picker), ["New card", "Ada"]);
    });
  });

  test("fields of every kind: controls, values written back and options parsing", async () => {
    await withEditor({}, async ({ dashboard, page, editor }) => {
      await editor.load();
      const kinds = [
        ["text", "input[type=text]"],
        ["multiline", "textarea"],
        ["number", "input[type=number][step=any]"],
        ["date", "input[type=date]"],
        ["url", "input[type=url]"],
        ["email", "input[type=email]"],
        ["phone", "input[type=tel]"],
        ["checkbox", "input[type=checkbox]"],
        ["single_select", "select:not([multiple])"],
        ["multi_select", "select[multiple]"],
        ["sensitive", "input[type=password][disabled]"],
      ];
      assert.deepEqual(await editor.optionTexts(editor.kind), [
        "Text", "Multiline text", "Number", "Date", "URL", "Email", "Phone", "Checkbox", "Single choice", "Multiple choices", "Sensitive",
      ]);
      for (const [kind] of kinds) await editor.addField(kind, ` ${kind} `, "a, ,b,,c ");
      assert.equal(await editor.newName.inputValue(), "");
      assert.equal(await editor.options.inputValue(), "a, ,b,,c ");
      assert.deepEqual(await editor.rowNames(), kinds.map(([kind]) => kind));
      for (const [index, [kind, selector]] of kinds.entries()) {
        const matches = await editor.rows.nth(index).getByLabel("Value").evaluate((node, wanted) => node.matches(wanted), selector);
        assert.equal(matches, true, kind);
      }
      const value = (index) => editor.rows.nth(index).getByLabel("Value");
      assert.deepEqual(await editor.optionTexts(value(8)), ["", "a", "b", "c"]);
      assert.deepEqual(await editor.optionTexts(value(9)), ["a", "b", "c"]);

      await value(0).fill("hello");
      await value(1).fill("two\nlines");
      await value(2).fill("2.5");
      await value(3).fill("2024-05-01");
      await value(4).fill("https://example.org/x");
      await value(5).fill("x@example.org");
      await value(6).fill("+49 30 1234");
      await value(6).fill("");
      await value(7).check();
      await value(8).selectOption("b");
      await value(9).selectOption(["c", "a"]);
      await editor.title.fill("Every kind");
      await editor.button("Save card").click();
      await page.waitForFunction(() => document.getElementById("card-message")?.textContent === "Saved");

      const created = dashboard.cardRequests().find((request) => request.op === "card_create");
      const values = created.fields.map((entry) => [entry.kind, entry.value, entry.options]);
      const opts = ["a", "b", "c"];
      assert.deepEqual(values, [
        ["text", "hello", undefined],
        ["multiline", "two\nlines", undefined],
        ["number", 2.5, undefined],
        ["date", "2024-05-01", undefined],
        ["url", "https://example.org/x", undefined],
        ["email", "x@example.org", undefined],
        ["phone", null, undefined],
        ["checkbox", true, undefined],
        ["single_select", "b", opts],
        ["multi_select", ["a", "c"], opts],
        ["sensitive", null, undefined],
      ]);
      for (const entry of created.fields) {
        assert.match(entry.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      }
    });
  });

  test("limits: the 65th field, a blank field name and a blank template name do nothing", async () => {
    await withEditor({}, async ({ dashboard, editor }) => {
      await editor.load();
      for (let i = 1; i <= 64; i += 1) await editor.addField("text", `f${i}`);
      assert.equal(await editor.rows.count(), 64);
      await editor.addField("text", "f65");
      assert.equal(await editor.rows.count(), 64);
      assert.equal(await editor.newName.inputValue(), "f65");

      await editor.rows.nth(63).getByRole("button", { name: "Remove" }).click();
      await editor.addField("text", "   ");
      assert.equal(await editor.rows.count(), 63);
      await editor.newName.fill("  ");
      await editor.button("Save template (use field name as template name)").click();
      await sleep(300);
      assert.deepEqual(ops(dashboard.cardRequests()), ["type_list", "list"]);
      assert.equal(await editor.rows.locator("input[maxlength='128']").first().getAttribute("required"), "");
    });
  });

  test("a template saved from an open card sends its sensitive values as null", async () => {
    await withEditor({}, async ({ dashboard, page, editor }) => {
      await editor.load();
      await editor.picker.selectOption({ label: "Groceries" });
      await page.waitForFunction(() => cardState.content !== null);
      await editor.newName.fill("  Shopping  ");
      await editor.button("Save template (use field name as template name)").click();
      await page.waitForFunction(() => document.getElementById("card-message")?.textContent === "Saved");

      const created = dashboard.cardRequests().find((request) => request.op === "type_create");
      assert.deepEqual(created, {
        fields: [field("f-shop", "Shop", "text", "Corner"), field("f-pin", "PIN", "sensitive", null), field("f-odd", "Odd", "hologram", "as text")],
        name: "Shopping",
        op: "type_create",
        vault: "v1",
      });
      // The new template has no text of its own, so its name labels it.
      assert.deepEqual(await editor.optionTexts(editor.type), ["Note", "Contact", "Recipe", "Shopping"]);
      assert.equal(dashboard.readCardStore().vaults.v1.cards[0].fields[1].value, "1234");
    });
  });

  test("rows reorder by drag and drop; foreign drag data is ignored", async () => {
    await withEditor({}, async ({ page, editor }) => {
      await editor.load();
      for (const name of ["A", "B", "C", "D"]) await editor.addField("text", name);
      const handle = (index) => editor.rows.nth(index).locator(".card-field-handle");
      await handle(0).dragTo(handle(2));
      assert.deepEqual(await editor.rowNames(), ["B", "C", "A", "D"]);
      await handle(3).dragTo(handle(1));
      assert.deepEqual(await editor.rowNames(), ["B", "D", "C", "A"]);
      await handle(2).dragTo(editor.rows.nth(2).getByRole("button", { name: "Remove" }));
      assert.deepEqual(await editor.rowNames(), ["B", "D", "C", "A"]);

      for (const data of ["x", "", "4", "-1", "1.5", " "]) {
        await editor.rows.nth(2).evaluate((row, text) => {
          const transfer = new DataTransfer();
          transfer.setData("text/plain", text);
          row.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
        }, data);
        assert.deepEqual(await editor.rowNames(), ["B", "D", "C", "A"], JSON.stringify(data));
      }
      assert.deepEqual(await page.evaluate(() => cardState.fields.map((entry) => entry.name)), ["B", "D", "C", "A"]);
    });
  });

  test("the list keeps ordinary cards only; a reply of the wrong shape is refused", async () => {
    await withEditor({}, async ({ page, editor }) => {
      let listReply = null;
      await page.route("**/api/cards", async (route) => {
        const request = JSON.parse(route.request().postData());
        if (request.op !== "list" || listReply === null) return route.continue();
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(listReply) });
      });
      listReply = [
        { id: "a", title: "Plain", kind: "card" },
        { id: "b", title: "Explicit", kind: "card", private: false, conflict: null },
        { id: "c", title: "Private", kind: "card", private: true },
        { id: "d", title: "Conflict", kind: "card", conflict: "theirs" },
        { id: "e", title: "File", kind: "file" },
        { id: "f", title: "Zero", kind: "card", private: 0 },
      ];
      await editor.load();
      assert.deepEqual(await editor.optionTexts(editor.picker), ["New card", "Plain", "Explicit"]);

      listReply = { items: [] };
      await editor.button("Load cards").click();
      await page.waitForFunction(() => document.getElementById("card-message")?.textContent !== "");
      assert.equal(await editor.message.textContent(), "Operation denied or invalid field value.");
    });
  });

  test("a store refusal shows the denial message", async () => {
    await withEditor({ allowStatuses: [403] }, async ({ dashboard, page, editor }) => {
      // A card the list names but the store does not have: its read is refused.
      await page.route("**/api/cards", async (route) => {
        if (JSON.parse(route.request().postData()).op !== "list") return route.continue();
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify([{ id: "gone", title: "Gone", kind: "card" }]) });
      });
      await editor.load();
      await editor.picker.selectOption({ label: "Gone" });
      await page.waitForFunction(() => document.getElementById("card-message")?.textContent !== "");
      assert.equal(await editor.message.textContent(), "Operation denied or invalid field value.");
      assert.equal(await page.evaluate(() => cardState.content), null);
      assert.deepEqual(dashboard.cardRequests().at(-1), { asset: "gone", op: "read", vault: "v1" });
    });
  });

  test("a reply that arrives after a failed poll is dropped and the open card is gone", async () => {
    await withEditor({ allowStatuses: [500] }, async ({ page, editor }) => {
      await editor.load();
      let releaseRead;
      const readHeld = new Promise((resolve) => (releaseRead = resolve));
      await page.route("**/api/cards", async (route) => {
        if (JSON.parse(route.request().postData()).op === "read") await readHeld;
        await route.continue();
      });
      let failPoll = false;
      await page.route("**/api/status", (route) => {
        if (!failPoll) return route.continue();
        failPoll = false;
        return route.fulfill({ status: 500, body: "" });
      });

      await editor.picker.selectOption({ label: "Groceries" });
      failPoll = true;
      await waitForState(page, "offline");
      assert.equal(await editor.section.isHidden(), true);
      await waitForState(page, "unlocked");
      releaseRead();
      await page.waitForFunction(() => document.getElementById("card-message")?.textContent !== "");
      assert.equal(await editor.message.textContent(), "Operation denied or invalid field value.");
      assert.equal(await page.evaluate(() => cardState.content), null);
      assert.equal(await editor.section.isVisible(), true);
      // Only the vault text is kept.
      assert.equal(await editor.section.getByLabel("Vault ID").inputValue(), "v1");
      assert.equal(await editor.form.count(), 0);
    });
  });

  test("hidden and refused while the vault is locked", async () => {
    await withEditor({}, async ({ dashboard, page, editor }) => {
      await editor.load();
      dashboard.setStatus(storeStatus({ unlocked: false }));
      await waitForState(page, "locked");
      assert.equal(await editor.section.isHidden(), true);
      const refused = await page.evaluate(() => cardRpc({ op: "type_list", vault: "v1" }).then(() => "sent", () => "refused"));
      assert.equal(refused, "refused");
      assert.deepEqual(ops(dashboard.cardRequests()), ["type_list", "list"]);

      dashboard.setStatus(storeStatus());
      await waitForState(page, "unlocked");
      assert.equal(await editor.section.isVisible(), true);
      assert.equal(await editor.form.count(), 0);
    });
  });

  test("texts follow the page language", async () => {
    await withEditor({}, async ({ page, editor }) => {
      await editor.load();
      await page.selectOption("#language", "de");
      assert.equal(await editor.section.locator("h3").textContent(), "Wissenskarten");
      assert.deepEqual(await editor.optionTexts(editor.form.getByLabel("Kartentyp")), ["Notiz", "Kontakt", "Recipe"]);
      assert.equal(await editor.button("Karten laden").count(), 1);
    });
  });

  const kDraftCases = [
    { name: "an open card", open: "Groceries" },
    { name: "a new card of a chosen type", type: "contact" },
  ];
  for (const draft of kDraftCases) {
    test(`a change of language keeps what was typed into ${draft.name}`, async () => {
      await withEditor({}, async ({ dashboard, page, editor }) => {
        await editor.load();
        if (draft.open) {
          await editor.picker.selectOption({ label: draft.open });
          await page.waitForFunction(() => cardState.content !== null);
        }
        if (draft.type) await editor.type.selectOption(draft.type);
        await editor.title.fill("Typed title");
        await editor.body.fill("Typed notes");
        await editor.kind.selectOption("single_select");
        await editor.newName.fill("Typed field");
        await editor.options.fill("red, green");
        await editor.section.getByLabel("Vault ID").fill("v2");

        // Every switch rebuilds the editor; the drafts must outlive more than one.
        await page.selectOption("#language", "de");
        assert.equal(await editor.section.locator("h3").textContent(), "Wissenskarten");
        await page.selectOption("#language", "en");

        assert.equal(await editor.title.inputValue(), "Typed title");
        assert.equal(await editor.body.inputValue(), "Typed notes");
        assert.equal(await editor.type.inputValue(), draft.type || "note");
        assert.equal(await editor.kind.inputValue(), "single_select");
        assert.equal(await editor.newName.inputValue(), "Typed field");
        assert.equal(await editor.options.inputValue(), "red, green");
        assert.equal(await editor.section.getByLabel("Vault ID").inputValue(), "v2");

        await editor.button("Save card").click();
        await page.waitForFunction(() => document.getElementById("card-message")?.textContent === "Saved");
        const saved = dashboard.cardRequests().find((request) => request.op === "put" || request.op === "card_create");
        const sent = saved.op === "put" ? saved.content : saved;
        assert.deepEqual([sent.title, sent.body, sent.card_type], ["Typed title", "Typed notes", draft.type || "note"]);
        // The vault text typed without a load is not the vault the card belongs to.
        assert.equal(saved.vault, "v1");
      });
    });
  }

  const kMessageCases = [
    { name: "a refused save with eight fields at 1280 by 800", viewport: kLaptop, refuse: true, message: "Operation denied or invalid field value." },
    { name: "a save with eight fields at 390 px", viewport: kPhone, refuse: false, message: "Saved" },
  ];
  for (const shown of kMessageCases) {
    test(`the message line is in view after ${shown.name}`, async () => {
      await withEditor({ viewport: shown.viewport, allowStatuses: [403] }, async ({ page, editor }) => {
        if (shown.refuse) {
          await page.route("**/api/cards", (route) => {
            if (JSON.parse(route.request().postData()).op !== "card_create") return route.continue();
            return route.fulfill({ status: 403, body: "" });
          });
        }
        await editor.load();
        for (let i = 1; i <= 8; i += 1) await editor.addField("text", `Field ${i}`);
        await editor.title.fill("Eight fields");
        await editor.button("Save card").click();
        await page.waitForFunction((text) => document.getElementById("card-message")?.textContent === text, shown.message);
        await page.screenshot({ path: screenshotPath(`card-message-${shown.viewport.width}`) });

        const place = await editor.message.evaluate((node) => {
          const box = node.getBoundingClientRect();
          return { top: box.top, bottom: box.bottom, viewport: innerHeight };
        });
        assert.ok(place.top >= 0 && place.bottom <= place.viewport, JSON.stringify(place));
      });
    });
  }

  test("at 390 px long card titles keep the page from scrolling sideways", async () => {
    await withEditor({ store: kLongTitleStore, viewport: kPhone }, async ({ page, editor }) => {
      const measure = () =>
        page.evaluate(() => {
          const panel = document.getElementById("card-editor");
          const inner = panel.getBoundingClientRect().right - parseFloat(getComputedStyle(panel).paddingRight);
          return {
            scrollWidth: document.scrollingElement.scrollWidth,
            clientWidth: document.scrollingElement.clientWidth,
            overhang: Math.max(...[...panel.querySelectorAll("*")].map((node) => node.getBoundingClientRect().right)) - inner,
          };
        });
      const fits = (widths) => widths.scrollWidth <= widths.clientWidth && widths.overhang <= 0.5;

      await editor.load();
      assert.deepEqual(await editor.optionTexts(editor.picker), ["New card", "Groceries", kLongTitle, kLongWord]);
      let widths = await measure();
      assert.ok(fits(widths), "a new card: " + JSON.stringify(widths));
      for (const title of [kLongTitle, kLongWord]) {
        await editor.picker.selectOption({ label: title });
        await page.waitForFunction((wanted) => cardState.content?.title === wanted, title);
        widths = await measure();
        assert.ok(fits(widths), `${title}: ${JSON.stringify(widths)}`);
      }
      await page.screenshot({ path: screenshotPath("card-editor-390"), fullPage: true });
    });
  });

  const kNameCases = [
    { language: "en", picker: "Knowledge cards", kind: "Add field" },
    { language: "de", picker: "Wissenskarten", kind: "Feld hinzufügen" },
  ];
  for (const names of kNameCases) {
    test(`the card picker and the kind select are named in ${names.language}`, async () => {
      await withEditor({}, async ({ page, editor }) => {
        await editor.load();
        await page.selectOption("#language", names.language);
        const named = (name) => editor.section.getByRole("combobox", { name, exact: true });
        const picker = named(names.picker);
        assert.equal(await picker.count(), 1);
        assert.equal(await picker.evaluate((node) => node.classList.contains("card-picker")), true);
        const kind = named(names.kind);
        assert.equal(await kind.count(), 1);
        assert.deepEqual(
          await kind.locator("option").evaluateAll((nodes) => nodes.map((node) => node.value)),
          ["text", "multiline", "number", "date", "url", "email", "phone", "checkbox", "single_select", "multi_select", "sensitive"],
        );
      });
    });
  }
});
