// The bridge's pure decisions, loaded straight from the injected script.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const bridge = require(path.join(__dirname, '..', '..', 'inject', 'desktop_bridge.js'));

const HOST = 'velbora.com';
const PAGE = 'https://velbora.com/next/home';

test('links that leave the page and links that stay', () => {
  const cases = [
    ['https://example.org/a', 'https://example.org/a'],
    ['http://example.org/', 'http://example.org/'],
    ['https://mail.velbora.com/x', 'https://mail.velbora.com/x'],
    ['https://office.velbora.com/x', 'https://office.velbora.com/x'],
    ['https://www.velbora.com/next/mail', null],
    ['https://velbora.com/next/mail', null],
    ['/next/notes', null],
    ['#top', null],
    ['mailto:a@example.org', 'mailto:a@example.org'],
    ['tel:+9771234', 'tel:+9771234'],
    ['javascript:void(0)', null],
    ['data:text/html,hi', null],
    ['http://[zz/', null],
    ['//example.org/p', 'https://example.org/p'],
  ];
  for (const [href, want] of cases) assert.equal(bridge.outsideLink(href, PAGE, HOST), want, href);
});

test('mail polls run only on the application routes of the service', () => {
  const loc = (href) => new URL(href);
  const cases = [
    ['https://velbora.com/next/home', true],
    ['https://velbora.com/next', true],
    ['https://www.velbora.com/next/mail/inbox', true],
    ['https://velbora.com/next/signin', false],
    ['https://velbora.com/next/quick/expense', false],
    ['https://velbora.com/next/download', false],
    ['https://velbora.com/nextish', false],
    ['https://velbora.com/home', false],
    ['http://velbora.com/next/home', false],
    ['https://mail.velbora.com/next/home', false],
  ];
  for (const [href, want] of cases) assert.equal(bridge.mailPollAllowed(loc(href), HOST), want, href);
});

test('the inbox count comes from the first inbox', () => {
  const cases = [
    [{ mailboxes: [{ role: 'sent', unread_threads: 9 }, { role: 'inbox', unread_threads: 4 }, { role: 'inbox', unread_threads: 7 }] }, 4],
    [{ mailboxes: [{ role: 'inbox', unread_threads: -3 }] }, 0],
    [{ mailboxes: [{ role: 'inbox', unread_threads: 2.9 }] }, 2],
    [{ mailboxes: [{ role: 'inbox', unread_threads: 'x' }] }, 0],
    [{ mailboxes: [{ role: 'archive', unread_threads: 5 }] }, 0],
    [{ mailboxes: 'no' }, 0],
    [null, 0],
  ];
  for (const [answer, want] of cases) assert.equal(bridge.inboxCount(answer), want, JSON.stringify(answer));
});

test('new-mail notices: wording, and when none is due', () => {
  assert.deepEqual(bridge.mailNotice(3, 5, false, false),
    { title: '2 new emails', body: 'Open Mail to read them.', tag: 'mail-poll' });
  assert.deepEqual(bridge.mailNotice(0, 1, false, false),
    { title: 'New email', body: 'Open Mail to read it.', tag: 'mail-poll' });
  assert.equal(bridge.mailNotice(-1, 5, false, false), null, 'first answer never notifies');
  assert.equal(bridge.mailNotice(5, 5, false, false), null);
  assert.equal(bridge.mailNotice(5, 2, false, false), null);
  assert.equal(bridge.mailNotice(3, 5, true, false), null, 'already on the mail route');
  assert.equal(bridge.mailNotice(3, 5, false, true), null, 'page seen by the user');
  assert.equal(bridge.onMailRoute('/next/mail'), true);
  assert.equal(bridge.onMailRoute('/next/mail/thread/1'), true);
  assert.equal(bridge.onMailRoute('/next/mailbox'), false);
});

test('the live notifications keep the newest 200', () => {
  const live = bridge.makeLive(200);
  for (let id = 1; id <= 201; id++) live.add(id, { id });
  assert.equal(live.size(), 200);
  assert.equal(live.get(1), undefined);
  assert.deepEqual(live.get(2), { id: 2 });
  assert.deepEqual(live.get(201), { id: 201 });
  assert.equal(live.remove(2), true);
  assert.equal(live.remove(2), false);
});
