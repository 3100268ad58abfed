"use strict";

const translations = {
  en: {
    cardEditor: "Knowledge cards",
    cardBoundary: "Ordinary cards only. Sensitive values remain masked; use the verified native app or CLI to reveal them.",
    cardDenied: "Operation denied or invalid field value.",
    cardVault: "Vault ID",
    cardLoad: "Load cards",
    cardNew: "New card",
    cardFieldName: "Field name",
    cardValue: "Value",
    cardMasked: "Sensitive value hidden",
    cardRemove: "Remove",
    cardTitle: "Title",
    cardBody: "Notes",
    cardType: "Card type",
    cardFields: "Fields (drag to reorder)",
    cardOptions: "Options, separated by commas",
    cardAdd: "Add field",
    cardSave: "Save card",
    cardSaved: "Saved",
    cardTemplate: "Save template (use field name as template name)",
    cardKindText: "Text",
    cardKindMultiline: "Multiline text",
    cardKindNumber: "Number",
    cardKindDate: "Date",
    cardKindUrl: "URL",
    cardKindEmail: "Email",
    cardKindPhone: "Phone",
    cardKindCheckbox: "Checkbox",
    cardKindSingleSelect: "Single choice",
    cardKindMultiSelect: "Multiple choices",
    cardKindSensitive: "Sensitive",
    cardTypeNote: "Note",
    cardTypeContact: "Contact",
    cardTypeLink: "Link",
    cardTypeSnippet: "Code snippet",
    cardTypeChecklist: "Checklist",
    cardTypeEvent: "Event",
    cardTypeCredential: "Credential",
    applied: "applied",
    rejected: "rejected",
    dirty: "awaiting sync",
    local: "ON THIS DEVICE",
    overview: "YOUR DEVICE / OVERVIEW",
    headline: "A little peace of mind.",
    lead: "Your Vellumar service, at a glance.",
    refresh: "Refresh status",
    vaultState: "VAULT STATUS",
    readOnly: "Read-only status",
    noSecrets: "Your content stays in your vault.",
    libraries: "Libraries",
    libraryNote: "Encrypted libraries on this device",
    connections: "Active connections",
    proxies: "proxies",
    sessions: "remote sessions",
    pending: "Pending transfers",
    uploads: "uploads",
    downloads: "downloads",
    sync: "Cloud synchronization",
    activity: "Recent status changes",
    live: "LIVE",
    activityNote: "Changes observed while this page is open.",
    lastChecked: "Last checked",
    refreshInterval: "Refreshes every 2 seconds",
    language: "Language",
    connectingTitle: "Connecting...",
    connectingDescription: "Checking the local service.",
    offlineTitle: "Daemon unavailable.",
    offlineDescription: "The local service is stopped, busy, or needs an update.",
    offlineHint: "Choose Start daemon in the tray menu, or run vellumar daemon. Update both the CLI and daemon together.",
    setupTitle: "Ready for a new beginning.",
    setupDescription: "The service is running. Your local vault has not been initialized yet.",
    setupHint: "Run vellumar init in a terminal to set up your local password.",
    lockedTitle: "Your vault is locked.",
    lockedDescription: "Vellumar is running. Library and synchronization details are hidden while locked.",
    lockedHint: "Run vellumar unlock in a terminal to view more details.",
    unlockedTitle: "Your vault is unlocked.",
    unlockedDescription: "Your local service is ready. This page shows status without displaying your stored content.",
    connectedProvider: "Connected",
    notConnected: "Not connected",
    hiddenStatus: "Available when unlocked",
    syncIdle: "Ready",
    syncRunning: "Syncing",
    syncLocked: "Locked",
    syncOff: "Not configured",
    unavailable: "Unavailable",
    authError: "This dashboard session is unavailable. Open the status dashboard again from the tray menu.",
    fetchError: "The dashboard has disconnected. Reopen it from the tray menu if the service was restarted.",
    opened: "Dashboard opened",
  },
  zh: {
    cardEditor: "知识卡片",
    cardBoundary: "仅限普通卡片。敏感值始终隐藏；如需查看，请使用经过验证的原生应用或命令行。",
    cardDenied: "操作被拒绝或字段值无效。",
    cardVault: "资料库 ID",
    cardLoad: "加载卡片",
    cardNew: "新建卡片",
    cardFieldName: "字段名称",
    cardValue: "值",
    cardMasked: "敏感值已隐藏",
    cardRemove: "移除",
    cardTitle: "标题",
    cardBody: "备注",
    cardType: "卡片类型",
    cardFields: "字段（拖动以排序）",
    cardOptions: "选项，以逗号分隔",
    cardAdd: "添加字段",
    cardSave: "保存卡片",
    cardSaved: "已保存",
    cardTemplate: "保存模板（以字段名称作为模板名称）",
    cardKindText: "文本",
    cardKindMultiline: "多行文本",
    cardKindNumber: "数字",
    cardKindDate: "日期",
    cardKindUrl: "网址",
    cardKindEmail: "电子邮件",
    cardKindPhone: "电话",
    cardKindCheckbox: "复选框",
    cardKindSingleSelect: "单选",
    cardKindMultiSelect: "多选",
    cardKindSensitive: "敏感",
    cardTypeNote: "笔记",
    cardTypeContact: "联系人",
    cardTypeLink: "链接",
    cardTypeSnippet: "代码片段",
    cardTypeChecklist: "清单",
    cardTypeEvent: "日期与事件",
    cardTypeCredential: "凭据",
    applied: "已应用",
    rejected: "已拒绝",
    dirty: "待同步资料库",
    local: "本机",
    overview: "您的设备 / 概览",
    headline: "此刻状态，一目了然。",
    lead: "您的 Vellumar 服务，一览无余。",
    refresh: "刷新状态",
    vaultState: "资料库状态",
    readOnly: "只读状态",
    noSecrets: "您的内容始终留在资料库中。",
    libraries: "资料库",
    libraryNote: "本机上的加密资料库",
    connections: "活动连接",
    proxies: "个代理",
    sessions: "个远程会话",
    pending: "待处理传输",
    uploads: "项上传",
    downloads: "项下载",
    sync: "云同步",
    activity: "最近的状态变化",
    live: "实时",
    activityNote: "本页面打开期间观察到的变化。",
    lastChecked: "上次检查",
    refreshInterval: "每 2 秒刷新一次",
    language: "语言",
    connectingTitle: "正在连接…",
    connectingDescription: "正在检查本地服务。",
    offlineTitle: "守护进程暂不可用。",
    offlineDescription: "本地服务已停止、正忙或需要更新。",
    offlineHint: "在托盘菜单中选择“启动守护进程”，或运行 vellumar daemon。请同时更新命令行工具和守护进程。",
    setupTitle: "准备好重新开始。",
    setupDescription: "服务正在运行。您的本地资料库尚未初始化。",
    setupHint: "在终端运行 vellumar init，设置本地密码。",
    lockedTitle: "您的资料库已锁定。",
    lockedDescription: "Vellumar 正在运行。锁定期间，资料库和同步详情处于隐藏状态。",
    lockedHint: "在终端运行 vellumar unlock，查看详细状态。",
    unlockedTitle: "您的资料库已解锁。",
    unlockedDescription: "本地服务已就绪。本页面只显示状态，不显示您存储的内容。",
    connectedProvider: "已连接",
    notConnected: "未连接",
    hiddenStatus: "解锁后可见",
    syncIdle: "就绪",
    syncRunning: "正在同步",
    syncLocked: "已锁定",
    syncOff: "未配置",
    unavailable: "不可用",
    authError: "此仪表板会话已失效。请从托盘菜单重新打开状态仪表板。",
    fetchError: "仪表板已断开连接。如果服务已重新启动，请从托盘菜单重新打开。",
    opened: "仪表板已打开",
  },
  ja: {
    cardEditor: "ナレッジカード",
    cardBoundary: "通常のカードのみ扱います。機密の値は伏せたままです。表示するには検証済みのネイティブアプリまたは CLI を使ってください。",
    cardDenied: "操作が拒否されたか、フィールドの値が無効です。",
    cardVault: "保管庫 ID",
    cardLoad: "カードを読み込む",
    cardNew: "新しいカード",
    cardFieldName: "フィールド名",
    cardValue: "値",
    cardMasked: "機密の値は非表示",
    cardRemove: "削除",
    cardTitle: "タイトル",
    cardBody: "メモ",
    cardType: "カードの種類",
    cardFields: "フィールド（ドラッグで並べ替え）",
    cardOptions: "選択肢（カンマ区切り）",
    cardAdd: "フィールドを追加",
    cardSave: "カードを保存",
    cardSaved: "保存しました",
    cardTemplate: "テンプレートを保存（フィールド名をテンプレート名に使用）",
    cardKindText: "テキスト",
    cardKindMultiline: "複数行テキスト",
    cardKindNumber: "数値",
    cardKindDate: "日付",
    cardKindUrl: "URL",
    cardKindEmail: "メール",
    cardKindPhone: "電話",
    cardKindCheckbox: "チェックボックス",
    cardKindSingleSelect: "単一選択",
    cardKindMultiSelect: "複数選択",
    cardKindSensitive: "機密",
    cardTypeNote: "ノート",
    cardTypeContact: "連絡先",
    cardTypeLink: "リンク",
    cardTypeSnippet: "コードスニペット",
    cardTypeChecklist: "チェックリスト",
    cardTypeEvent: "イベント",
    cardTypeCredential: "認証情報",
    applied: "適用済み",
    rejected: "拒否",
    dirty: "同期待ち",
    local: "このデバイス",
    overview: "あなたのデバイス / 概要",
    headline: "状態が見える、安心。",
    lead: "Vellumar サービスをひと目で。",
    refresh: "状態を更新",
    vaultState: "保管庫の状態",
    readOnly: "読み取り専用の表示",
    noSecrets: "コンテンツは保管庫の中にとどまります。",
    libraries: "ライブラリ",
    libraryNote: "このデバイス上の暗号化ライブラリ",
    connections: "アクティブな接続",
    proxies: "プロキシ",
    sessions: "リモートセッション",
    pending: "保留中の転送",
    uploads: "アップロード",
    downloads: "ダウンロード",
    sync: "クラウド同期",
    activity: "最近の状態の変化",
    live: "ライブ",
    activityNote: "このページを開いている間に見られた変化です。",
    lastChecked: "最終確認",
    refreshInterval: "2 秒ごとに更新",
    language: "言語",
    connectingTitle: "接続中…",
    connectingDescription: "ローカルサービスを確認しています。",
    offlineTitle: "サービスを利用できません。",
    offlineDescription: "ローカルサービスが停止中、処理中、または更新が必要です。",
    offlineHint: "トレイメニューでデーモンを起動するか、vellumar daemon を実行してください。CLI とデーモンは一緒に更新してください。",
    setupTitle: "新しい始まりの準備ができました。",
    setupDescription: "サービスは動作中です。ローカルの保管庫はまだ初期化されていません。",
    setupHint: "ターミナルで vellumar init を実行して、ローカルのパスワードを設定してください。",
    lockedTitle: "保管庫はロックされています。",
    lockedDescription: "Vellumar は動作中です。ロック中はライブラリと同期の詳細が非表示になります。",
    lockedHint: "ターミナルで vellumar unlock を実行してください。",
    unlockedTitle: "保管庫のロックは解除されています。",
    unlockedDescription: "ローカルサービスの準備ができています。このページは保存された内容を表示せずに状態だけを示します。",
    connectedProvider: "接続済み",
    notConnected: "未接続",
    hiddenStatus: "ロック解除後に表示",
    syncIdle: "準備完了",
    syncRunning: "同期中",
    syncLocked: "ロック中",
    syncOff: "未設定",
    unavailable: "利用不可",
    authError: "このダッシュボードのセッションは利用できません。トレイメニューから状態ダッシュボードを開き直してください。",
    fetchError: "ダッシュボードの接続が切れました。サービスを再起動した場合は、トレイメニューから開き直してください。",
    opened: "ダッシュボードを開きました",
  },
  de: {
    cardEditor: "Wissenskarten",
    cardBoundary: "Nur gewöhnliche Karten. Vertrauliche Werte bleiben verdeckt; zeigen Sie sie mit der geprüften nativen App oder der CLI an.",
    cardDenied: "Vorgang abgelehnt oder ungültiger Feldwert.",
    cardVault: "Tresor-ID",
    cardLoad: "Karten laden",
    cardNew: "Neue Karte",
    cardFieldName: "Feldname",
    cardValue: "Wert",
    cardMasked: "Vertraulicher Wert verborgen",
    cardRemove: "Entfernen",
    cardTitle: "Titel",
    cardBody: "Notizen",
    cardType: "Kartentyp",
    cardFields: "Felder (zum Sortieren ziehen)",
    cardOptions: "Optionen, durch Kommas getrennt",
    cardAdd: "Feld hinzufügen",
    cardSave: "Karte speichern",
    cardSaved: "Gespeichert",
    cardTemplate: "Vorlage speichern (Feldname als Vorlagenname)",
    cardKindText: "Text",
    cardKindMultiline: "Mehrzeiliger Text",
    cardKindNumber: "Zahl",
    cardKindDate: "Datum",
    cardKindUrl: "URL",
    cardKindEmail: "E-Mail",
    cardKindPhone: "Telefon",
    cardKindCheckbox: "Kontrollkästchen",
    cardKindSingleSelect: "Einfachauswahl",
    cardKindMultiSelect: "Mehrfachauswahl",
    cardKindSensitive: "Vertraulich",
    cardTypeNote: "Notiz",
    cardTypeContact: "Kontakt",
    cardTypeLink: "Link",
    cardTypeSnippet: "Codeausschnitt",
    cardTypeChecklist: "Checkliste",
    cardTypeEvent: "Ereignis",
    cardTypeCredential: "Zugangsdaten",
    applied: "übernommen",
    rejected: "abgelehnt",
    dirty: "wartend",
    local: "AUF DIESEM GERÄT",
    overview: "IHR GERÄT / ÜBERSICHT",
    headline: "Ein gutes Gefühl.",
    lead: "Ihr Vellumar-Dienst auf einen Blick.",
    refresh: "Status aktualisieren",
    vaultState: "TRESORSTATUS",
    readOnly: "Nur-Lese-Status",
    noSecrets: "Ihre Inhalte bleiben in Ihrem Tresor.",
    libraries: "Bibliotheken",
    libraryNote: "Verschlüsselte Bibliotheken auf diesem Gerät",
    connections: "Aktive Verbindungen",
    proxies: "Proxys",
    sessions: "Remote-Sitzungen",
    pending: "Ausstehende Übertragungen",
    uploads: "Uploads",
    downloads: "Downloads",
    sync: "Cloud-Synchronisierung",
    activity: "Letzte Statusänderungen",
    live: "LIVE",
    activityNote: "Änderungen, die bei geöffneter Seite beobachtet wurden.",
    lastChecked: "Zuletzt geprüft",
    refreshInterval: "Aktualisierung alle 2 Sekunden",
    language: "Sprache",
    connectingTitle: "Verbindung wird hergestellt…",
    connectingDescription: "Der lokale Dienst wird geprüft.",
    offlineTitle: "Dienst nicht verfügbar.",
    offlineDescription: "Der lokale Dienst ist gestoppt, ausgelastet oder braucht ein Update.",
    offlineHint: "Wählen Sie im Tray-Menü „Daemon starten“ oder führen Sie vellumar daemon aus. Aktualisieren Sie CLI und Daemon gemeinsam.",
    setupTitle: "Bereit für einen Neuanfang.",
    setupDescription: "Der Dienst läuft. Ihr lokaler Tresor wurde noch nicht eingerichtet.",
    setupHint: "Führen Sie vellumar init im Terminal aus, um Ihr lokales Passwort festzulegen.",
    lockedTitle: "Ihr Tresor ist gesperrt.",
    lockedDescription: "Vellumar läuft. Bibliotheks- und Synchronisierungsdetails sind im gesperrten Zustand verborgen.",
    lockedHint: "Führen Sie vellumar unlock im Terminal aus, um Details anzuzeigen.",
    unlockedTitle: "Ihr Tresor ist entsperrt.",
    unlockedDescription: "Ihr lokaler Dienst ist bereit. Diese Seite zeigt den Status, ohne Ihre gespeicherten Inhalte anzuzeigen.",
    connectedProvider: "Verbunden",
    notConnected: "Nicht verbunden",
    hiddenStatus: "Nach dem Entsperren verfügbar",
    syncIdle: "Bereit",
    syncRunning: "Synchronisiert",
    syncLocked: "Gesperrt",
    syncOff: "Nicht eingerichtet",
    unavailable: "Nicht verfügbar",
    authError: "Diese Dashboard-Sitzung ist nicht verfügbar. Öffnen Sie das Status-Dashboard erneut über das Tray-Menü.",
    fetchError: "Die Verbindung zum Dashboard ist getrennt. Öffnen Sie es über das Tray-Menü erneut, falls der Dienst neu gestartet wurde.",
    opened: "Dashboard geöffnet",
  },
  fr: {
    cardEditor: "Fiches de connaissances",
    cardBoundary: "Fiches ordinaires uniquement. Les valeurs sensibles restent masquées ; utilisez l'application native vérifiée ou la CLI pour les afficher.",
    cardDenied: "Opération refusée ou valeur de champ non valide.",
    cardVault: "ID du coffre",
    cardLoad: "Charger les fiches",
    cardNew: "Nouvelle fiche",
    cardFieldName: "Nom du champ",
    cardValue: "Valeur",
    cardMasked: "Valeur sensible masquée",
    cardRemove: "Retirer",
    cardTitle: "Titre",
    cardBody: "Notes",
    cardType: "Type de fiche",
    cardFields: "Champs (faites glisser pour réordonner)",
    cardOptions: "Options, séparées par des virgules",
    cardAdd: "Ajouter un champ",
    cardSave: "Enregistrer la fiche",
    cardSaved: "Enregistré",
    cardTemplate: "Enregistrer le modèle (nom du champ comme nom du modèle)",
    cardKindText: "Texte",
    cardKindMultiline: "Texte multiligne",
    cardKindNumber: "Nombre",
    cardKindDate: "Date",
    cardKindUrl: "URL",
    cardKindEmail: "E-mail",
    cardKindPhone: "Téléphone",
    cardKindCheckbox: "Case à cocher",
    cardKindSingleSelect: "Choix unique",
    cardKindMultiSelect: "Choix multiples",
    cardKindSensitive: "Sensible",
    cardTypeNote: "Note",
    cardTypeContact: "Contact",
    cardTypeLink: "Lien",
    cardTypeSnippet: "Extrait de code",
    cardTypeChecklist: "Liste de contrôle",
    cardTypeEvent: "Événement",
    cardTypeCredential: "Identifiants",
    applied: "appliqués",
    rejected: "rejetés",
    dirty: "en attente",
    local: "SUR CET APPAREIL",
    overview: "VOTRE APPAREIL / APERÇU",
    headline: "L'esprit un peu plus tranquille.",
    lead: "Votre service Vellumar, en un coup d'œil.",
    refresh: "Actualiser l'état",
    vaultState: "ÉTAT DU COFFRE",
    readOnly: "État en lecture seule",
    noSecrets: "Votre contenu reste dans votre coffre.",
    libraries: "Bibliothèques",
    libraryNote: "Bibliothèques chiffrées sur cet appareil",
    connections: "Connexions actives",
    proxies: "proxys",
    sessions: "sessions distantes",
    pending: "Transferts en attente",
    uploads: "envois",
    downloads: "réceptions",
    sync: "Synchronisation cloud",
    activity: "Changements d'état récents",
    live: "EN DIRECT",
    activityNote: "Changements observés pendant que cette page est ouverte.",
    lastChecked: "Dernière vérification",
    refreshInterval: "Actualisation toutes les 2 secondes",
    language: "Langue",
    connectingTitle: "Connexion…",
    connectingDescription: "Vérification du service local.",
    offlineTitle: "Service indisponible.",
    offlineDescription: "Le service local est arrêté, occupé ou doit être mis à jour.",
    offlineHint: "Choisissez « Démarrer le démon » dans le menu de la barre d'état, ou exécutez vellumar daemon. Mettez à jour la CLI et le démon ensemble.",
    setupTitle: "Prêt pour un nouveau départ.",
    setupDescription: "Le service fonctionne. Votre coffre local n'a pas encore été initialisé.",
    setupHint: "Exécutez vellumar init dans un terminal pour définir votre mot de passe local.",
    lockedTitle: "Votre coffre est verrouillé.",
    lockedDescription: "Vellumar fonctionne. Les détails des bibliothèques et de la synchronisation sont masqués tant que le coffre est verrouillé.",
    lockedHint: "Exécutez vellumar unlock dans un terminal pour afficher les détails.",
    unlockedTitle: "Votre coffre est déverrouillé.",
    unlockedDescription: "Votre service local est prêt. Cette page affiche l'état sans montrer le contenu que vous avez enregistré.",
    connectedProvider: "Connecté",
    notConnected: "Non connecté",
    hiddenStatus: "Disponible une fois déverrouillé",
    syncIdle: "Prêt",
    syncRunning: "Synchronisation",
    syncLocked: "Verrouillé",
    syncOff: "Non configuré",
    unavailable: "Indisponible",
    authError: "Cette session du tableau de bord n'est plus disponible. Rouvrez le tableau de bord d'état depuis le menu de la barre d'état.",
    fetchError: "Le tableau de bord est déconnecté. Rouvrez-le depuis le menu de la barre d'état si le service a redémarré.",
    opened: "Tableau de bord ouvert",
  },
};

const kTokenKey = "vellumar-status-token";
const kLanguageKey = "vellumar-status-language";
const kLanguages = ["en", "zh", "ja", "de", "fr"];
const kRefreshMs = 2000;
const kAbortMs = 4000;
const kActivityLength = 6;
const kDash = "\u2014";
const kPlatforms = { windows: "Windows", macos: "macOS", linux: "Linux" };
const kProviders = ["onedrive", "google_drive"];

// Storage may be switched off or throw in private modes; the tab works without it.
function storageGet(storage, key) {
  try {
    return window[storage].getItem(key);
  } catch {
    return null;
  }
}

function storageSet(storage, key, value) {
  try {
    if (value === null) window[storage].removeItem(key);
    else window[storage].setItem(key, value);
  } catch {
    // ignored: see storageGet
  }
}

let token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
let language = (navigator.language || "").split("-")[0];
if (!kLanguages.includes(language)) language = "en";

if (token) storageSet("sessionStorage", kTokenKey, token);
else token = storageGet("sessionStorage", kTokenKey) || "";
{
  const stored = storageGet("localStorage", kLanguageKey);
  if (kLanguages.includes(stored)) language = stored;
}
history.replaceState(history.state, "", location.pathname);

let snapshot = null;
let stateKey = "connecting";
let lastState = null;
let busy = false;
let errorKey = null;
let activity = [{ key: "opened", time: Date.now() }];

function t(key) {
  const own = translations[language] && translations[language][key];
  if (own) return own;
  return translations.en[key] || key;
}

function number(value) {
  if (value === undefined || value === null) return kDash;
  return new Intl.NumberFormat(language).format(value);
}

function time(moment) {
  return new Intl.DateTimeFormat(language, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  }).format(new Date(moment));
}

function element(id) {
  return document.getElementById(id);
}

async function refresh() {
  if (busy) return;
  if (!token) {
    update(null, "authError");
    return;
  }
  busy = true;
  const button = element("refresh");
  button.disabled = true;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), kAbortMs);
  let record = null;
  let messageKey = "fetchError";
  try {
    const response = await fetch("/api/status", {
      headers: { Authorization: "Bearer " + token },
      cache: "no-store",
      credentials: "omit",
      signal: controller.signal,
    });
    if (response.status === 401 || response.status === 403) {
      token = "";
      storageSet("sessionStorage", kTokenKey, null);
      messageKey = "authError";
    } else if (response.ok) {
      record = await response.json();
      messageKey = null;
    }
  } catch {
    // network failure, the abort or a body that is not JSON: fetchError stands
  }
  try {
    update(record, messageKey);
  } finally {
    clearTimeout(timer);
    busy = false;
    button.disabled = false;
  }
}

function update(record, messageKey) {
  snapshot = record;
  errorKey = messageKey || null;
  if (!record || !record.connected) stateKey = "offline";
  else if (!record.service.initialized) stateKey = "setup";
  else if (record.service.unlocked) stateKey = "unlocked";
  else stateKey = "locked";
  if (stateKey !== lastState) {
    activity.unshift({ key: stateKey + "Title", time: Date.now() });
    activity = activity.slice(0, kActivityLength);
    lastState = stateKey;
  }
  render();
  document.dispatchEvent(new Event("vellumar-state"));
}

function renderTexts() {
  document.documentElement.lang = language;
  element("language").value = language;
  for (const node of document.querySelectorAll("[data-i18n]")) {
    node.textContent = t(node.dataset.i18n);
  }
  element("language").setAttribute("aria-label", t("language"));
  element("refresh").setAttribute("aria-label", t("refresh"));
}

function renderState() {
  element("state-title").textContent = t(stateKey + "Title");
  element("state-description").textContent = t(stateKey + "Description");
  element("state-dot").className = "state-dot " + stateKey;
  // The hint is only shown in the page language; an English hint beside a translated title would confuse.
  const hint = translations[language][stateKey + "Hint"];
  const hintNode = element("state-hint");
  hintNode.textContent = hint || "";
  hintNode.hidden = !hint;
}

function renderDetails(details) {
  const counters = details
    ? {
        vaults: details.vaults,
        connections: details.proxies + details.remote_sessions,
        proxies: details.proxies,
        sessions: details.remote_sessions,
        pending: details.outbox_pending + details.inbox_pending,
        uploads: details.outbox_pending,
        downloads: details.inbox_pending,
        applied: details.applied,
        rejected: details.rejected,
        dirty: details.dirty_vaults,
      }
    : {};
  for (const id of ["vaults", "connections", "proxies", "sessions", "pending", "uploads", "downloads", "applied", "rejected", "dirty"]) {
    element(id).textContent = number(counters[id]);
  }
  for (const provider of kProviders) {
    const connected = Boolean(details) && details.providers.includes(provider);
    let key = "hiddenStatus";
    if (details) {
      if (details.syncing.includes(provider)) key = "syncRunning";
      else key = connected ? "connectedProvider" : "notConnected";
    }
    element(provider).textContent = t(key);
    element(provider + "-dot").classList.toggle("active", connected);
  }
}

function syncKey(details) {
  if (!snapshot || !snapshot.connected) return "unavailable";
  if (!details) return snapshot.service.initialized ? "syncLocked" : "syncOff";
  if (details.syncing.length > 0) return "syncRunning";
  if (details.providers.length > 0) return "syncIdle";
  return "syncOff";
}

function renderFooter() {
  element("platform").textContent = (snapshot && kPlatforms[snapshot.platform]) || "Vellumar";
  const version = snapshot && snapshot.app_version;
  element("version").textContent = typeof version === "string" && version !== "" ? "v" + version : kDash;
  const checked = element("checked");
  if (snapshot && snapshot.checked_at) {
    const moment = snapshot.checked_at * 1000;
    checked.textContent = time(moment);
    checked.dateTime = new Date(moment).toISOString();
  } else {
    checked.textContent = kDash;
    checked.dateTime = "";
  }
}

function renderActivity() {
  const items = activity.map((entry) => {
    const item = document.createElement("li");
    const label = document.createElement("span");
    label.textContent = t(entry.key);
    const moment = document.createElement("time");
    moment.textContent = time(entry.time);
    moment.dateTime = new Date(entry.time).toISOString();
    item.append(label, moment);
    return item;
  });
  element("activity").replaceChildren(...items);
}

function render() {
  renderTexts();
  renderState();
  const service = snapshot && snapshot.connected ? snapshot.service : null;
  // Counters of a locked service are withheld even when it sent some.
  const details = service && service.unlocked ? service.details || null : null;
  renderDetails(details);
  element("sync-label").textContent = t(syncKey(details));
  renderFooter();
  const message = element("message");
  message.hidden = errorKey === null;
  message.textContent = errorKey === null ? "" : t(errorKey);
  renderActivity();
}

element("language").addEventListener("change", (event) => {
  language = event.target.value;
  storageSet("localStorage", kLanguageKey, language);
  render();
});
element("refresh").addEventListener("click", () => refresh());

render();
refresh();
setInterval(refresh, kRefreshMs);
