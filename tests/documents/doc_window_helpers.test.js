// The document page script's pure decisions, loaded straight from the
// injected script.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const doc = require(path.join(__dirname, '..', '..', 'inject', 'doc_window_rules.js'));

const SERVICE = 'https://velbora.com';
const LOCAL = 'http://127.0.0.1:4312';

test('the script wakes only on the two document pages', () => {
  const cases = [
    ['https://velbora.com/desktop/doc', LOCAL, 'service'],
    ['https://velbora.com/desktop/doc?x=1#y', LOCAL, 'service'],
    ['http://127.0.0.1:4312/desktop/doc', LOCAL, 'local'],
    ['https://velbora.com/desktop/doc/', LOCAL, null],
    ['https://velbora.com/desktop/docs', LOCAL, null],
    ['https://www.velbora.com/desktop/doc', LOCAL, null],
    ['http://velbora.com/desktop/doc', LOCAL, null],
    ['https://example.com/desktop/doc', LOCAL, null],
    ['http://127.0.0.1:4313/desktop/doc', LOCAL, null],
    ['http://localhost:4312/desktop/doc', 'http://localhost:4312', null],
    ['vbapp://localhost/docwait.html', LOCAL, null],
  ];
  for (const [href, local, want] of cases) assert.equal(doc.pageKind(new URL(href), SERVICE, local), want, href);
});

test('error texts by code, by status, and by message', () => {
  const cloud = { localPage: false, localDoc: false };
  const localDoc = { localPage: false, localDoc: true };
  const localPage = { localPage: true, localDoc: true };
  const e = (status, code, message) => Object.assign(new Error(message || ''), { status, code });
  const cases = [
    [e(0, 'offline'), cloud, 'Editing needs an internet connection; your document is safe in Velbora.'],
    [e(0, 'offline'), localDoc, 'Editing needs an internet connection; your file is safe on disk.'],
    [e(0, 'offline'), localPage, 'The offline editor stopped. Your file is safe on disk.'],
    [e(0, 'network'), cloud, 'Velbora could not be reached just now (the request did not complete). Check your ' +
      'connection or VPN, then try again.'],
    [e(503, 'office_unavailable'), cloud, 'The document service is starting up or unavailable. Try again in a minute.'],
    [e(503, 'office_unavailable'), localPage,
      'The offline editor could not start. Try again, or choose File > Offline Editing Pack.'],
    [e(413, 'payload_too_large'), cloud, 'This file is larger than 50 MB, the most Velbora Docs can open.'],
    [e(403, 'too_many_files'), cloud, 'Your Velbora office storage is full. Delete some files in Office and try again.'],
    [e(404, 'not_found'), cloud, 'This document no longer exists.'],
    [e(401, 'signed out'), cloud, 'Sign in to Velbora to edit documents.'],
    [e(401, ''), cloud, 'Sign in to Velbora to edit documents.'],
    // A known code wins over the status.
    [e(401, 'encrypted'), cloud, 'This file is end-to-end encrypted and cannot be opened in the editor.'],
    [e(500, 'teapot', 'The kettle is empty.'), cloud, 'The kettle is empty.'],
    [e(500, 'teapot'), cloud, 'Something went wrong. Try again.'],
    [new Error('The editor address was not accepted.'), cloud, 'The editor address was not accepted.'],
    // An own property of plain objects is no code.
    [e(500, 'constructor'), cloud, 'Something went wrong. Try again.'],
    [undefined, cloud, 'Something went wrong. Try again.'],
    // Native refusals are bare texts: a known code reads as the code does.
    ['too_large', localPage, 'This file is larger than 50 MB, the most Velbora Docs can open.'],
    ['too_large', cloud, 'This file is larger than 50 MB, the most Velbora Docs can open.'],
    ['not a local document', cloud, 'not a local document'],
    ['constructor', cloud, 'constructor'],
  ];
  for (const [err, ctx, want] of cases) assert.equal(doc.errorText(err, ctx), want, JSON.stringify(err && err.code));
});

test('the editor address must stay on the page origin under the editor paths', () => {
  const page = 'https://velbora.com/desktop/doc';
  const cases = [
    ['/docs/editor?file=1', 'https://velbora.com/docs/editor?file=1'],
    ['https://velbora.com/browser/x/cool.html?WOPISrc=a', 'https://velbora.com/browser/x/cool.html?WOPISrc=a'],
    ['docs/editor', null],  // relative to "/desktop/": "/desktop/docs/editor"
    ['/docs', null],
    ['/docs/../next/home', null],
    ['/docs/%2e%2e/next/home', null],
    ['https://www.velbora.com/docs/editor', null],
    ['http://velbora.com/docs/editor', null],
    ['https://evil.example/docs/editor', null],
    ['//evil.example/docs/editor', null],
    ['javascript:alert(1)//docs/', null],
    ['', null],
    [null, null],
    [42, null],
  ];
  for (const [url, want] of cases) assert.equal(doc.editorUrl(url, page), want, String(url));
  assert.equal(doc.editorUrl('/browser/e', 'http://127.0.0.1:4312/desktop/doc'), 'http://127.0.0.1:4312/browser/e');
});

test('an editor download is fetched only from the page origin under "/docs/"', () => {
  const page = 'http://127.0.0.1:4312/desktop/doc';
  const cases = [
    ['/docs/export/x.pdf', 'http://127.0.0.1:4312/docs/export/x.pdf'],
    ['http://127.0.0.1:4312/docs/a', 'http://127.0.0.1:4312/docs/a'],
    ['/browser/a', null],
    ['http://127.0.0.1:18000/docs/a', null],
    ['/docs/../v1/office/files/x', null],
    [undefined, null],
  ];
  for (const [url, want] of cases) assert.equal(doc.downloadUrl(url, page), want, String(url));
});

test('only plain UNO command names reach the editor', () => {
  const cases = [['.uno:Undo', true], ['.uno:SelectAll', true], ['.uno:', false], ['.uno:Undo()', false],
    ['.uno:Undo1', false], ['.uno:Undo ', false], ['uno:Undo', false], ['.uno:Ünd', false], [null, false],
    ['.uno:Undo\n', false]];
  for (const [command, want] of cases) assert.equal(doc.unoAllowed(command), want, String(command));
});

test('keys and the actions they stand for', () => {
  const k = (key, mods = {}) => Object.assign({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false }, mods);
  const cases = [
    [k('s', { ctrlKey: true }), 'linux', 'save'],
    [k('S', { ctrlKey: true, shiftKey: true }), 'linux', 'save_as'],
    [k('p', { ctrlKey: true }), 'linux', 'print'],
    [k('o', { ctrlKey: true }), 'linux', 'open'],
    [k('n', { ctrlKey: true }), 'linux', 'new'],
    [k('w', { ctrlKey: true }), 'linux', 'close'],
    [k('P', { ctrlKey: true, shiftKey: true }), 'linux', null],
    [k('s', { ctrlKey: true, altKey: true }), 'linux', null],
    [k('s', { metaKey: true }), 'linux', null],
    [k('s'), 'linux', null],
    [k('x', { ctrlKey: true }), 'linux', null],
    [k('F11'), 'linux', 'fullscreen'],
    [k('F11', { altKey: true }), 'linux', null],
    [k('F11', { ctrlKey: true }), 'linux', null],
    [k('F11'), 'macos', null],
    [k('s', { metaKey: true }), 'macos', 'save'],
    [k('s', { metaKey: true, ctrlKey: true }), 'macos', null],
    [k('s', { ctrlKey: true }), 'macos', null],
  ];
  for (const [ev, platform, want] of cases) assert.equal(doc.keyAction(ev, platform), want, JSON.stringify([ev, platform]));
});

test('what a save reports for each write-back result', () => {
  const cases = [
    [undefined, { ok: true, error: null }],
    ...['written', 'current', 'cloud', 'none', 'skipped', 'no_target'].map((r) => [{ result: r }, { ok: true, error: null }]),
    [{ result: 'conflict', error: 'ignored' }, { ok: false, error: 'conflict' }],
    [{ result: 'queued', error: 'Disk full' }, { ok: false, error: 'Disk full' }],
    [{ result: 'queued', error: null }, { ok: false, error: 'The file could not be written to disk.' }],
    [{ result: undefined }, { ok: false, error: 'The file could not be written to disk.' }],
  ];
  for (const [r, want] of cases) assert.deepEqual(doc.saveOutcome(r), want, JSON.stringify(r));
});

test('a release deletes the service copy only once the disk holds the saved version', () => {
  const cases = [['written', true], ['current', true], ['none', true], ['skipped', true], ['no_target', true],
    ['conflict', false], ['queued', false], ['failed', false], [undefined, false]];
  for (const [result, want] of cases) assert.equal(doc.releaseMayDelete({ result }), want, String(result));
  assert.equal(doc.releaseMayDelete(null), false);
});

test('versions, extensions and editor messages', () => {
  for (const [v, want] of [[3, 3], ['12', 12], [' 7 ', 7], ['', 0], [null, 0], ['1e3', 0], [-1, 0], [2.9, 2], [NaN, 0]])
    assert.equal(doc.versionOf(v), want, String(v));
  for (const [name, want] of [['Plan.DOCX', 'docx'], ['a.b.Xlsx', 'xlsx'], ['README', ''], ['', '']])
    assert.equal(doc.extOf(name), want, name);
  assert.equal(doc.editorMessage('Action_Save', { Notify: true }, 5),
    '{"MessageId":"Action_Save","SendTime":5,"Values":{"Notify":true}}');
  assert.deepEqual(doc.parseEditorMessage('{"MessageId":"UI_Close"}'), { id: 'UI_Close', values: {} });
  assert.deepEqual(doc.parseEditorMessage({ MessageId: 'X', Values: { a: 1 } }), { id: 'X', values: { a: 1 } });
  for (const bad of ['nope', '{"MessageId":3}', null, 7, '[]'])
    assert.equal(doc.parseEditorMessage(bad), null, String(bad));
  assert.deepEqual(doc.parseEditorMessage('{"MessageId":"X","Values":[1]}'), { id: 'X', values: {} });
});

test('bytes to base64 and back across the chunk boundary, and the digest of nothing', async () => {
  // One text of canonical base64 however the bytes are cut up on the way.
  for (const n of [0, 1, 2, 3, 32767, 32768, 32769, 98303, 98304, 98305, 300001]) {
    const bytes = new Uint8Array(n).map((_, i) => (i * 31 + 7) & 255);
    const text = doc.toBase64(bytes);
    assert.ok(text === Buffer.from(bytes).toString('base64'), `${n} bytes`);
    assert.ok(Buffer.from(doc.fromBase64(text)).equals(Buffer.from(bytes)), `${n} bytes back`);
  }
  assert.equal(await doc.sha256Hex(new Uint8Array(0)),
    'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
  assert.equal(await doc.sha256Hex(new TextEncoder().encode('abc')),
    'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
});

// A promise the test settles by hand.
function gate() {
  let open, fail;
  const p = new Promise((resolve, reject) => { open = resolve; fail = reject; });
  return { p, open, fail };
}
const settle = () => new Promise((r) => setImmediate(r));

test('syncs run one at a time: calls during a run give exactly one more run', async () => {
  const gates = [];
  const sync = doc.singleFlight(() => {
    const g = gate();
    gates.push(g);
    return g.p;
  });
  const first = sync();
  await settle();
  assert.equal(gates.length, 1);
  assert.equal(sync.busy(), true);
  const second = sync(), third = sync();
  await settle();
  assert.equal(gates.length, 1, 'nothing starts beside the running sync');
  gates[0].open('run 1');
  await settle();
  assert.equal(gates.length, 2, 'one more run after it');
  gates[1].open('run 2');
  assert.deepEqual(await Promise.all([first, second, third]), ['run 2', 'run 2', 'run 2']);
  assert.equal(gates.length, 2);
  assert.equal(sync.busy(), false);

  // A failing run fails its callers and leaves nothing behind.
  const failing = sync();
  const joined = sync();
  await settle();
  gates[2].fail(new Error('down'));
  await assert.rejects(failing, /down/);
  await assert.rejects(joined, /down/);
  assert.equal(gates.length, 3, 'a failed series asks for no further run');
  const after = sync();
  await settle();
  gates[3].open('fresh');
  assert.equal(await after, 'fresh');
});

test('a burst polls until something changes or its deadline passes; later bursts move the deadline', async () => {
  let now = 1000, version = 1, runs = 0;
  const sleeps = [];
  const results = [];
  const sync = () => {
    runs++;
    return Promise.resolve(results.length ? results.shift() : { result: 'current' });
  };
  const sleep = (ms) => new Promise((r) => sleeps.push({ ms, r }));
  const burst = doc.burster(sync, () => version, () => now, sleep);
  const step = async (ms) => {  // the clock moves, then the pending sleep ends
    await settle();
    now += ms;
    sleeps.shift().r();
    await settle();
  };

  burst(8000);
  await settle();
  assert.equal(runs, 1);
  assert.equal(burst.deadline(), 9000);
  assert.deepEqual(sleeps.map((s) => s.ms), [700]);
  burst(15000);  // only moves the deadline
  await settle();
  assert.equal(runs, 1);
  assert.equal(burst.deadline(), 16000);
  burst(100);  // never moves it back
  assert.equal(burst.deadline(), 16000);
  await step(700);
  assert.equal(runs, 2);
  results.push({ result: 'written' });
  await step(700);
  assert.equal(runs, 3);
  assert.equal(burst.deadline(), 0, 'a result other than "current" ends it');
  assert.equal(sleeps.length, 0);

  // A new version seen on the way ends it too.
  burst(8000);
  await settle();
  version = 2;
  await step(700);
  assert.equal(burst.deadline(), 0);
  assert.equal(sleeps.length, 0);

  // And the deadline.
  const start = runs;
  burst(1000);
  await settle();
  await step(700);
  await step(700);
  assert.equal(runs - start, 3, "at 0, 700 and 1400 ms; the last one finds the deadline passed");
  assert.equal(burst.deadline(), 0);
  assert.equal(sleeps.length, 0);
});

test('the editor holds one export at a time, and one that never comes back fails', () => {
  const posted = [], failed = [], timers = new Map();
  let next = 0;
  const exportsInEditor = doc.editorExports(
    (id, values) => posted.push([id, values]),
    (req, error) => failed.push([req, error]),
    (fn, ms) => { timers.set(++next, { fn, ms }); return next; },
    (id) => timers.delete(id));

  assert.equal(exportsInEditor.take(), null, 'no export: the download is the editor\'s own');
  exportsInEditor.start(1, 'pdf');
  assert.deepEqual(posted, [['Action_Export', { Format: 'pdf' }]]);
  assert.deepEqual([...timers.values()].map((t) => t.ms), [120000]);

  // A second one cancels the first and stops its timer.
  exportsInEditor.start(2, 'odt');
  assert.deepEqual(failed, [[1, 'Cancelled.']]);
  assert.equal(timers.size, 1);
  const taken = exportsInEditor.take();
  assert.equal(taken.req, 2);
  assert.equal(taken.fmt, 'odt');
  assert.equal(timers.size, 0, 'the answered export stops its timer');
  assert.equal(exportsInEditor.take(), null);

  // Time up: the export fails and is forgotten.
  exportsInEditor.start(3, 'docx');
  const [[, timer]] = timers;
  timer.fn();
  assert.deepEqual(failed.at(-1), [3, 'The editor did not finish the export.']);
  assert.equal(exportsInEditor.take(), null);
  // A timer of an export already answered does nothing.
  exportsInEditor.start(4, 'pdf');
  const stale = [...timers.values()].at(-1);
  exportsInEditor.take();
  stale.fn();
  assert.equal(failed.length, 2);
});
