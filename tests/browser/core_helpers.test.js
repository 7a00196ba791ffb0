// The shared page helpers of the browser's own pages, loaded straight from
// dist/ (the script exports them when it finds no window).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const VBB = require(path.join(__dirname, '..', '..', 'dist', 'browser', 'core.js'));

test('the three string tables have the same keys, and lookups fall back', () => {
  const en = Object.keys(VBB.strings.en).sort();
  assert.equal(en.length, 121);
  for (const lang of ['ne', 'hi']) {
    assert.deepEqual(Object.keys(VBB.strings[lang]).sort(), en, lang);
    for (const key of en) assert.ok(VBB.strings[lang][key].length > 0, lang + ' ' + key);
  }
  const cases = [
    ['en', 'newTab', 'New Tab'],
    ['ne', 'newTab', 'नयाँ ट्याब'],
    ['hi', 'newTab', 'नया टैब'],
    ['ne', 'noMatches', 'केही मिलेन'],
    ['hi', 'closeTab', 'टैब बंद करें'],
    ['fr', 'back', 'Back'],
    ['hi', 'noSuchKey', 'noSuchKey'],
    ['en', 'toString', 'toString'],
  ];
  for (const [lang, key, want] of cases) assert.equal(VBB.t(lang, key), want, lang + ' ' + key);
});

test('no text names another system\'s parts', () => {
  const cases = [
    ['en', 'showInFinder', 'Show in Folder'],
    ['en', 'passwordsNote', 'Passwords are not saved by Velbora Browser.'],
    ['en', 'importNote', 'Passwords are never read. Use the other browser’s export for those.'],
  ];
  for (const [lang, key, want] of cases) assert.equal(VBB.t(lang, key), want, lang + ' ' + key);
  for (const lang of ['en', 'ne', 'hi'])
    for (const key of ['showInFinder', 'passwordsNote', 'importNote'])
      assert.doesNotMatch(VBB.t(lang, key), /Finder|Keychain|Mac/, lang + ' ' + key);
});

test('which text looks like an address', () => {
  const cases = [
    ['two words', false],
    ['mailto:x', true],
    ['12:30', false],
    ['localhost:3000', true],
    ['localhost', true],
    ['localhost:3000/a b', false],
    ['example.com', true],
    ['example.com:8080/path?q', true],
    ['sub.example.co.uk', true],
    ['1.2.3', false],
    ['a.b', false],
    ['hello', false],
    ['', false],
    ['note: hi', false],
    ['http://x', true],
    ['/etc/hosts', true],
    ['~/a b', true],
    ['C:\\Users', true],
    ['\\\\server\\share', true],
    ['FILE:///x', true],
    ['//host/x', false],
  ];
  for (const [text, want] of cases) assert.equal(VBB.looksLikeUrl(text), want, text);
});

test('internal pages and what the address field shows', () => {
  const cases = [
    ['vbapp://localhost/browser/settings.html', 'settings', 'velbra://settings'],
    ['vbapp://localhost/browser/newtab.html', 'newtab', ''],
    ['http://vbapp.localhost/browser/history.html', 'history', 'velbra://history'],
    ['vbapp://localhost/browser/chrome.html', null, 'vbapp://localhost/browser/chrome.html'],
    ['vbapp://localhost/browser/Settings.html', null, 'vbapp://localhost/browser/Settings.html'],
    ['https://example.com/browser/settings.html', null, 'https://example.com/browser/settings.html'],
  ];
  for (const [u, name, pretty] of cases) {
    assert.equal(VBB.internalName(u), name, u);
    assert.equal(VBB.pretty(u), pretty, u);
  }
  assert.deepEqual(VBB.display('https://www.www.example.com/a'),
                   { internal: null, text: 'https://www.www.example.com/a', host: 'example.com', secure: true, http: false });
  assert.deepEqual(VBB.display('http://a.test/'),
                   { internal: null, text: 'http://a.test/', host: 'a.test', secure: false, http: true });
  assert.deepEqual(VBB.display('vbapp://localhost/browser/newtab.html'),
                   { internal: 'newtab', text: '', host: '', secure: true, http: false });
  assert.deepEqual(VBB.display('not a url'), { internal: null, text: 'not a url', host: '', secure: false, http: false });
});

test('dedupe keeps the first of each address and at most ten', () => {
  const list = [
    { url: 'https://a/' }, { url: 'https://a' }, { title: 'no url' }, null, { url: 'https://b/x/' },
    { url: 'https://b/x' },
  ];
  assert.deepEqual(VBB.dedupe(list), [{ url: 'https://a/' }, { url: 'https://b/x/' }]);
  const many = Array.from({ length: 15 }, (_, i) => ({ url: 'https://s/' + i }));
  assert.equal(VBB.dedupe(many).length, 10);
});

test('byte counts and time saved', () => {
  const bytes = [[0, '0 B'], [500, '500 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
                 [5 * 1024 * 1024, '5.0 MB'], [3 * 1024 ** 3, '3.0 GB'], [2048 * 1024 ** 3, '2048.0 GB']];
  for (const [n, want] of bytes) assert.equal(VBB.fmtBytes(n), want, String(n));
  const saved = [[[0, 0], '0 s'], [[10, 20], '1 s'], [[1000, 0], '50 s'], [[1200, 0], '1 min'],
                 [[20000, 40000], '33 min'], [[72000, 0], '1.0 h'], [[0, 1000000], '6.9 h']];
  for (const [[ads, trackers], want] of saved) assert.equal(VBB.timeSaved(ads, trackers), want, ads + '/' + trackers);
});
