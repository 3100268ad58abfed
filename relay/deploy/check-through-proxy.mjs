// Talks to vellumar-relay through the TLS proxy as real clients do; run by check-proxy.sh.
//   node --experimental-websocket check-through-proxy.mjs PROXY_ORIGIN CA_FILE [RELAY_ORIGIN...]
// PROXY_ORIGIN is "https://localhost:PORT"; NODE_EXTRA_CA_CERTS must name CA_FILE so that wss
// trusts it. With RELAY_ORIGINs ("http://127.0.0.1:PORT", one per relay behind the proxy) it
// also checks that rooms are spread over the relays and that each room stays on one of them.
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import http from "node:http";

const [proxy, caFile, ...relays] = process.argv.slice(2);
const wssBase = proxy.replace(/^https:/, "wss:");
const stepLimitMs = 20000;

function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exit(1);
}

function withLimit(promise, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${stepLimitMs} ms`)), stepLimitMs);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function roomId() {
  return randomBytes(32).toString("base64url");  // 43 characters of [A-Za-z0-9_-]
}

// A WebSocket with a queue of received messages (strings for text, Buffers for binary).
async function connect(path) {
  const ws = new WebSocket(wssBase + path);
  ws.binaryType = "arraybuffer";
  const queue = [];
  const waiters = [];
  ws.addEventListener("message", (event) => {
    const data = typeof event.data === "string" ? event.data : Buffer.from(event.data);
    const waiter = waiters.shift();
    if (waiter) waiter(data);
    else queue.push(data);
  });
  await withLimit(
    new Promise((resolve, reject) => {
      ws.addEventListener("open", resolve, { once: true });
      ws.addEventListener("error", () => reject(new Error(`${path}: WebSocket refused`)), { once: true });
    }),
    path,
  );
  const next = () =>
    withLimit(queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiters.push(r)), `${path}: read`);
  return { ws, next };
}

// POST over HTTP/2 through TLS with curl; resolves to { version, status, body }.
function curlTrigger(room, hook, maxSeconds = 20) {
  const url = `${proxy}/v1/persona/${room}/vault-1/persona-1/automation/trigger`;
  const port = new URL(proxy).port;
  const args = ["--silent", "--show-error", "--http2", "--cacert", caFile,
    "--resolve", `localhost:${port}:127.0.0.1`, "--max-time", String(maxSeconds),
    "--header", "Authorization: Bearer secret-token", "--header", "Content-Type: application/json",
    "--data-binary", JSON.stringify({ hook }), "--write-out", "\n%{http_version} %{http_code}", url];
  return new Promise((resolve, reject) => {
    execFile("curl", args, (error, stdout, stderr) => {
      if (error) return reject(new Error(`curl: ${stderr || error.message}`));
      const cut = stdout.lastIndexOf("\n");
      const [version, status] = stdout.slice(cut + 1).split(" ");
      resolve({ version, status: Number(status), body: stdout.slice(0, cut) });
    });
  });
}

async function checkChannelPair() {
  const room = roomId();
  const a = await connect(`/v1/channel/${room}/a`);
  const b = await connect(`/v1/channel/${room}/b`);
  if ((await a.next()) !== "peer-ready" || (await b.next()) !== "peer-ready") fail("no peer-ready");
  const fromA = randomBytes(70000);
  a.ws.send(fromA);
  if (!fromA.equals(await b.next())) fail("a's message did not reach b unchanged");
  const fromB = Buffer.alloc(0);
  b.ws.send(fromB);
  if (!fromB.equals(await a.next())) fail("b's empty message did not reach a");
  a.ws.close();
  b.ws.close();
  console.log("ok: a channel pair over wss");
}

// Slot "a" answers the envelope; the webhook gets the reply over HTTP/2.
async function checkTrigger(room, hook) {
  const a = await connect(`/v1/rpc/${room}/a`);
  const call = curlTrigger(room, hook);
  const envelope = JSON.parse((await a.next()).toString());
  const request = envelope.request;
  if (request.id !== hook || request.token !== "secret-token" || request.vault !== "vault-1" ||
      request.asset !== "persona-1" || request.op !== "persona_automation_trigger") {
    fail(`unexpected envelope ${JSON.stringify(envelope)}`);
  }
  a.ws.send(Buffer.from(JSON.stringify({ ok: true, id: hook })));
  const answer = await withLimit(call, "trigger");
  if (answer.version !== "2" || answer.status !== 200 || answer.body !== `{"id":"${hook}","ok":true}`) {
    fail(`trigger answered ${JSON.stringify(answer)}`);
  }
  return a;
}

// A caller that gives up while slot "a" has not answered does not block the room: the proxy
// closes its connection to the relay, and the relay drops the waiting call at once (a call that
// waited on would keep the room answering 409 for up to 15 s).
async function checkAbandonedTrigger() {
  const room = roomId();
  const a = await connect(`/v1/rpc/${room}/a`);
  const gone = curlTrigger(room, "gone", 1).then(
    (answer) => fail(`the abandoned call was answered ${JSON.stringify(answer)}`),
    () => {},
  );
  if (JSON.parse((await a.next()).toString()).request.id !== "gone") fail("no envelope for the call");
  await gone;
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const call = curlTrigger(room, "after");
  const envelope = JSON.parse((await a.next()).toString());
  if (envelope.request.id !== "after") fail(`unexpected envelope ${JSON.stringify(envelope)}`);
  a.ws.send(Buffer.from('{"ok":true}'));
  const answer = await withLimit(call, "trigger after an abandoned one");
  if (answer.status !== 200) fail(`the call after an abandoned one answered ${JSON.stringify(answer)}`);
  a.ws.close();
  console.log("ok: a webhook caller that gives up frees its room");
}

// Status of a WebSocket handshake sent straight to one relay (101 closes at once).
function directHandshake(relay, path) {
  return new Promise((resolve, reject) => {
    const request = http.request(relay + path, {
      headers: { Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": randomBytes(16).toString("base64") },
    });
    request.on("upgrade", (_, socket) => { socket.destroy(); resolve(101); });
    request.on("response", (response) => { response.resume(); resolve(response.statusCode); });
    request.on("error", reject);
    request.end();
  });
}

async function checkSpread() {
  // One room at a time, so no relay runs out of rooms whatever the spread; with 16 rooms the
  // chance that one relay gets none of them is 2^-15 per relay.
  const rooms = 16;
  const perRelay = new Map(relays.map((relay) => [relay, 0]));
  for (let i = 0; i < rooms; i++) {
    const room = roomId();
    const a = await checkTrigger(room, `spread-${i}`);
    // Slot "a" of the room is taken on exactly the relay that holds the room.
    const statuses = await Promise.all(relays.map((relay) => directHandshake(relay, `/v1/rpc/${room}/a`)));
    const owners = relays.filter((_, k) => statuses[k] === 409);
    if (owners.length !== 1) fail(`room ${room}: slot "a" taken on ${owners.length} relays`);
    perRelay.set(owners[0], perRelay.get(owners[0]) + 1);
    a.ws.close();
  }
  for (const [relay, rooms] of perRelay) {
    if (rooms === 0) fail(`no room went to ${relay}`);
  }
  console.log(`ok: ${rooms} rpc rooms spread over ${relays.length} relays (${[...perRelay.values()].join(" + ")}), each room on one`);
}

try {
  await checkChannelPair();
  (await checkTrigger(roomId(), "hook-1")).ws.close();
  console.log("ok: a webhook over HTTP/2 answered by slot \"a\" over wss");
  if (relays.length <= 1) await checkAbandonedTrigger();
  if (relays.length > 1) await checkSpread();
  process.exit(0);
} catch (error) {
  fail(error.message);
}
