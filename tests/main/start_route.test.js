// The start page's check of the route it was given.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startRoute } = require(path.join(__dirname, '..', '..', 'dist', 'start.js'));

test('start routes: kept when well formed, else home', () => {
  const cases = [
    ['/next/home', '/next/home'],
    ['/next', '/next'],
    ['/next/', '/next/'],
    ['/next/mail/inbox?folder=a%20b&x=1:2@c+d#part_2', '/next/mail/inbox?folder=a%20b&x=1:2@c+d#part_2'],
    ['/next/n/9771234567', '/next/n/9771234567'],
    ['/next/../admin', '/next/home'],
    ['/next/a..b', '/next/home'],
    ['/nextdoor', '/next/home'],
    ['/home', '/next/home'],
    ['https://evil.example/next/home', '/next/home'],
    ['/next/a b', '/next/home'],
    ['/next?a=<b>', '/next/home'],
    ['/next#x.y', '/next/home'],
    ['/next/x\n', '/next/home'],
    ['', '/next/home'],
    [undefined, '/next/home'],
    [null, '/next/home'],
    [42, '/next/home'],
  ];
  for (const [input, want] of cases) assert.equal(startRoute(input), want, JSON.stringify(input));
});
