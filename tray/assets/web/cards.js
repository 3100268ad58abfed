"use strict";

const cardState = { vault: null, types: [], assets: [], content: null, fields: [] };
let cardEpoch = 0;
const cardKinds = [
  "text",
  "multiline",
  "number",
  "date",
  "url",
  "email",
  "phone",
  "checkbox",
  "single_select",
  "multi_select",
  "sensitive",
];
const kCardFieldLimit = 64;
const kCardFieldNameLength = 128;
const kTextInputTypes = { text: "text", number: "number", date: "date", url: "url", email: "email", phone: "tel" };
// The inputs of the editor as last drawn, by name: a rebuild for a new language puts back what
// the user typed into them instead of the card as read.
let cardControls = {};

function cardText(key) {
  const own = translations[language] && translations[language][key];
  if (own) return own;
  return translations.en[key] || "";
}

function capitalise(word) {
  return word.charAt(0).toUpperCase() + word.slice(1);
}

function cardTypeText(id) {
  return cardText("cardType" + capitalise(id)) || id;
}

function cardKindText(kind) {
  return cardText("cardKind" + kind.split("_").map(capitalise).join("")) || kind;
}

function cardNode(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function cardLabel(key, control) {
  const label = cardNode("label", null, "card-input");
  label.append(cardNode("span", cardText(key)), control);
  return label;
}

function cardInput(key, value, tag = "input") {
  const control = document.createElement(tag);
  control.value = value === undefined || value === null ? "" : String(value);
  return cardLabel(key, control);
}

function cardMessage(text) {
  const line = document.getElementById("card-message");
  if (!line) return;
  line.textContent = text;
  // The line sits above the form, so the outcome of a save made at its foot would be out of sight.
  const still = matchMedia("(prefers-reduced-motion: reduce)").matches;
  line.scrollIntoView({ block: "nearest", behavior: still ? "auto" : "smooth" });
}

function cardDeny() {
  cardMessage(cardText("cardDenied"));
}

function cardButton(key, action) {
  const button = cardNode("button", cardText(key), "card-button");
  button.type = "button";
  button.addEventListener("click", () => {
    Promise.resolve()
      .then(action)
      .catch(cardDeny);
  });
  return button;
}

async function cardRpc(request) {
  if (stateKey !== "unlocked") throw new Error("the vault is not unlocked");
  const epoch = cardEpoch;
  const response = await fetch("/api/cards", {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: "Bearer " + token },
    body: JSON.stringify(request),
    credentials: "omit",
    cache: "no-store",
  });
  if (!response.ok) throw new Error("refused");
  const reply = await response.json();
  // A reply from before a lock or a lost poll belongs to a session that is gone.
  if (stateKey !== "unlocked" || cardEpoch !== epoch) throw new Error("stale reply");
  return reply;
}

function absentOrFalse(value) {
  return value === undefined || value === null || value === false;
}

function isPlainObject(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

async function loadCardVault() {
  const vault = cardState.vault;
  const types = await cardRpc({ op: "type_list", vault });
  if (!Array.isArray(types)) throw new Error("type_list reply is not a list");
  cardState.types = types;
  const assets = await cardRpc({ op: "list", vault });
  if (!Array.isArray(assets)) throw new Error("list reply is not a list");
  cardState.assets = assets.filter(
    (asset) => isPlainObject(asset) && asset.kind === "card" && absentOrFalse(asset.private) && absentOrFalse(asset.conflict),
  );
  cardState.content = null;
  cardState.fields = [];
  renderCardEditor();
}

async function openCard(asset) {
  if (!asset) {
    cardState.content = null;
    cardState.fields = [];
    renderCardEditor();
    return;
  }
  const card = await cardRpc({ op: "read", vault: cardState.vault, asset: asset.id });
  if (!isPlainObject(card)) throw new Error("read reply is not a card");
  card.id = asset.id;
  cardState.content = card;
  cardState.fields = Array.isArray(card.fields) ? structuredClone(card.fields) : [];
  renderCardEditor();
}

function templateFields(fields) {
  return structuredClone(fields).map((field) => (field.kind === "sensitive" ? { ...field, value: null } : field));
}

// The control that shows one field's value and writes edits back into the field.
function cardValueControl(field) {
  const options = Array.isArray(field.options) ? field.options : [];
  let control;
  if (field.kind === "checkbox") {
    control = cardNode("input");
    control.type = "checkbox";
    control.checked = field.value === true;
    control.addEventListener("change", () => (field.value = control.checked));
  } else if (field.kind === "single_select") {
    control = cardNode("select");
    control.append(cardNode("option", ""), ...options.map((option) => cardNode("option", option)));
    control.selectedIndex = field.value === null || field.value === undefined ? 0 : options.indexOf(field.value) + 1;
    control.addEventListener("change", () => {
      field.value = control.selectedIndex === 0 ? null : options[control.selectedIndex - 1];
    });
  } else if (field.kind === "multi_select") {
    control = cardNode("select");
    control.multiple = true;
    const chosen = Array.isArray(field.value) ? field.value : [];
    for (const option of options) {
      const node = cardNode("option", option);
      node.selected = chosen.includes(option);
      control.append(node);
    }
    control.addEventListener("change", () => {
      field.value = options.filter((_, index) => control.options[index].selected);
    });
  } else if (field.kind === "sensitive") {
    // Never filled and never written: the stored value goes back exactly as read.
    control = cardNode("input");
    control.type = "password";
    control.disabled = true;
    control.placeholder = cardText("cardMasked");
  } else {
    control = cardNode(field.kind === "multiline" ? "textarea" : "input");
    if (control.tagName === "INPUT") control.type = kTextInputTypes[field.kind] || "text";
    if (field.kind === "number") control.step = "any";
    control.value = field.value === undefined || field.value === null ? "" : String(field.value);
    control.addEventListener("input", () => {
      if (control.value === "") field.value = null;
      else field.value = field.kind === "number" ? control.valueAsNumber : control.value;
    });
  }
  return cardLabel("cardValue", control);
}

function moveCardField(from, to) {
  const [moved] = cardState.fields.splice(from, 1);
  cardState.fields.splice(to, 0, moved);
}

function renderCardFields() {
  const list = document.getElementById("card-fields");
  if (!list) return;
  const rows = cardState.fields.map((field, index) => {
    const row = cardNode("div", null, "card-field-row");
    row.draggable = true;
    row.addEventListener("dragstart", (event) => event.dataTransfer.setData("text/plain", String(index)));
    row.addEventListener("dragover", (event) => event.preventDefault());
    row.addEventListener("drop", (event) => {
      event.preventDefault();
      const text = event.dataTransfer.getData("text/plain");
      // Text dragged in from elsewhere is no row index; an empty text would otherwise read as 0.
      const from = text.trim() === "" ? NaN : Number(text);
      if (!Number.isInteger(from) || from < 0 || from >= cardState.fields.length) return;
      moveCardField(from, index);
      renderCardFields();
    });
    const name = cardInput("cardFieldName", field.name);
    const nameInput = name.lastElementChild;
    nameInput.required = true;
    nameInput.maxLength = kCardFieldNameLength;
    nameInput.addEventListener("input", () => (field.name = nameInput.value));
    const remove = cardButton("cardRemove", () => {
      cardState.fields.splice(cardState.fields.indexOf(field), 1);
      renderCardFields();
    });
    row.append(cardNode("span", "\u2195", "card-field-handle"), name, cardValueControl(field), remove);
    return row;
  });
  list.replaceChildren(...rows);
}

function renderCardPicker() {
  const picker = cardNode("select", null, "card-picker");
  picker.setAttribute("aria-label", cardText("cardEditor"));
  const fresh = cardNode("option", cardText("cardNew"));
  fresh.value = cardText("cardNew");
  picker.append(fresh);
  for (const asset of cardState.assets) {
    const option = cardNode("option", asset.title);
    option.value = asset.id;
    option.selected = cardState.content !== null && asset.id === cardState.content.id;
    picker.append(option);
  }
  picker.addEventListener("change", () => {
    const asset = picker.selectedIndex > 0 ? cardState.assets[picker.selectedIndex - 1] : null;
    openCard(asset).catch(cardDeny);
  });
  return picker;
}

function renderTypeSelect() {
  const select = cardNode("select");
  const selected = cardState.content ? cardState.content.card_type : "note";
  for (const type of cardState.types) {
    if (!isPlainObject(type) || type.id === "credential") continue;
    const own = cardTypeText(type.id);
    const option = cardNode("option", own !== type.id ? own : type.name);
    option.value = type.id;
    option.selected = type.id === selected;
    select.append(option);
  }
  select.disabled = cardState.content !== null;
  select.addEventListener("change", () => {
    const type = cardState.types.find((candidate) => isPlainObject(candidate) && candidate.id === select.value);
    cardState.fields = type && Array.isArray(type.fields) ? structuredClone(type.fields) : [];
    renderCardFields();
  });
  return select;
}

async function saveCard(title, body, type) {
  const vault = cardState.vault;
  if (cardState.content) {
    const content = structuredClone(cardState.content);
    delete content.id;
    Object.assign(content, { title: title.value, body: body.value, fields: cardState.fields });
    await cardRpc({ op: "put", vault, asset: cardState.content.id, content });
  } else {
    await cardRpc({
      op: "card_create",
      vault,
      title: title.value,
      body: body.value,
      card_type: type.value,
      fields: cardState.fields,
    });
  }
  await loadCardVault();
  cardMessage(cardText("cardSaved"));
}

async function saveTemplate(fieldName) {
  const name = fieldName.value.trim();
  if (name === "") return;
  await cardRpc({ op: "type_create", vault: cardState.vault, name, fields: templateFields(cardState.fields) });
  await loadCardVault();
  cardMessage(cardText("cardSaved"));
}

function addCardField(kind, fieldName, options) {
  const name = fieldName.value.trim();
  if (name === "" || cardState.fields.length >= kCardFieldLimit) return;
  const field = { id: crypto.randomUUID(), name, kind: kind.value, value: null };
  if (field.kind === "single_select" || field.kind === "multi_select") {
    field.options = options.value
      .split(",")
      .map((piece) => piece.trim())
      .filter((piece) => piece !== "");
  }
  cardState.fields.push(field);
  fieldName.value = "";
  renderCardFields();
}

function cardDraft() {
  const draft = {};
  for (const [name, control] of Object.entries(cardControls)) draft[name] = control.value;
  return draft;
}

function renderCardEditor(draft = {}) {
  const section = document.getElementById("card-editor");
  section.replaceChildren(
    cardNode("h3", cardText("cardEditor")),
    cardNode("p", cardText("cardBoundary"), "panel-note"),
  );
  const vault = cardInput("cardVault", cardState.vault);
  const load = cardButton("cardLoad", () => {
    cardState.vault = vault.lastElementChild.value;
    return loadCardVault();
  });
  const message = cardNode("p", null, "message");
  message.id = "card-message";
  section.append(vault, load, message);
  cardControls = { vault: vault.lastElementChild };
  if (cardState.types.length === 0) {
    restoreCardDraft(draft);
    return;
  }

  section.append(renderCardPicker());
  const content = cardState.content;
  const title = cardInput("cardTitle", content && content.title);
  title.lastElementChild.required = true;
  const body = cardInput("cardBody", content && content.body, "textarea");
  const type = renderTypeSelect();
  const rows = cardNode("div", null, "card-fields");
  rows.id = "card-fields";

  const kind = cardNode("select");
  kind.setAttribute("aria-label", cardText("cardAdd"));
  for (const value of cardKinds) {
    const option = cardNode("option", cardKindText(value));
    option.value = value;
    kind.append(option);
  }
  const fieldName = cardInput("cardFieldName", null);
  const options = cardInput("cardOptions", null);
  const add = cardButton("cardAdd", () =>
    addCardField(kind, fieldName.lastElementChild, options.lastElementChild),
  );
  const save = cardNode("button", cardText("cardSave"), "card-button");
  save.type = "submit";
  const template = cardButton("cardTemplate", () => saveTemplate(fieldName.lastElementChild));

  const form = cardNode("form", null, "card-form");
  form.append(
    cardLabel("cardType", type),
    title,
    body,
    cardNode("h4", cardText("cardFields")),
    rows,
    kind,
    fieldName,
    options,
    add,
    save,
    template,
  );
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    saveCard(title.lastElementChild, body.lastElementChild, type).catch(cardDeny);
  });
  section.append(form);
  renderCardFields();
  Object.assign(cardControls, {
    title: title.lastElementChild,
    body: body.lastElementChild,
    type,
    kind,
    fieldName: fieldName.lastElementChild,
    options: options.lastElementChild,
  });
  restoreCardDraft(draft);
}

function restoreCardDraft(draft) {
  for (const [name, value] of Object.entries(draft)) {
    if (cardControls[name]) cardControls[name].value = value;
  }
}

function updateCardSession() {
  const section = document.getElementById("card-editor");
  if (stateKey === "unlocked") {
    section.hidden = false;
    return;
  }
  section.hidden = true;
  cardEpoch += 1;
  Object.assign(cardState, { types: [], assets: [], content: null, fields: [] });
  renderCardEditor();
}

document.addEventListener("vellumar-state", updateCardSession);
document.getElementById("language").addEventListener("change", () => renderCardEditor(cardDraft()));
updateCardSession();
