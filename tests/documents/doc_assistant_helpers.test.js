// The assistant panel's pure decisions, loaded straight from the injected
// script.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const ai = require(path.join(__dirname, '..', '..', 'inject', 'doc_assistant_rules.js'));

test('families by extension, and the actions and tools each family offers', () => {
  const cases = [
    ['docx', 'text'], ['DOCX', 'text'], ['odt', 'text'], ['pdf', 'text'], ['', 'text'], [undefined, 'text'],
    ['xlsx', 'sheet'], ['XLS', 'sheet'], ['ods', 'sheet'], ['csv', 'sheet'], ['xlsm', 'sheet'],
    ['pptx', 'slides'], ['ppt', 'slides'], ['odp', 'slides'], ['pps', 'text'],
  ];
  for (const [ext, want] of cases) assert.equal(ai.docFamily(ext), want, String(ext));
  const ids = (f) => ai.AI_ACTIONS[f].map((a) => a.id);
  assert.deepEqual(ids('text'), ['summarise', 'rewrite_formal', 'rewrite_simple', 'grammar', 'translate', 'draft',
    'minutes', 'explain_clause']);
  assert.deepEqual(ids('sheet'), ['formula', 'explain_formula', 'clean', 'anomalies', 'chart']);
  assert.deepEqual(ids('slides'), ['outline', 'notes', 'bullets']);
  assert.equal(ids('text').length + ids('sheet').length + ids('slides').length, 16);
  assert.deepEqual(ai.LOCAL_TOOLS.sheet.map((t) => t.uno),
    ['.uno:SpellingAndGrammarDialog', '.uno:InsertObjectChart', '.uno:SortAscending', '.uno:DataFilterStandardFilter']);
});

test('labels, instructions and languages', () => {
  const status = {
    actions: [
      { id: 'summarise', label: 'Summarise', instruction: 'Summarise in {lang}; keep {lang} names.' },
      { id: 'translate', label: 'Translate (service)', instruction: 'ignored' },
      { id: 'grammar', label: 42 },
      'junk', null,
    ],
  };
  const find = ai.findAction;
  const cases = [
    [find('summarise'), status, 'Summarise'],
    [find('translate'), status, 'Translate'],
    [find('grammar'), status, 'grammar'],
    [find('draft'), null, 'draft'],
  ];
  for (const [action, s, want] of cases) assert.equal(ai.actionLabel(action, s), want, action.id);
  assert.equal(ai.instructionText(find('summarise'), status, 'en'), 'Summarise in English; keep English names.');
  assert.equal(ai.instructionText(find('summarise'), status, 'ne'),
    'Summarise in Nepali (Devanagari script); keep Nepali (Devanagari script) names.');
  assert.equal(ai.instructionText(find('summarise'), status, 'hi'), 'Summarise in Hindi; keep Hindi names.');
  assert.equal(ai.instructionText(find('summarise'), status, 'fr'), 'Summarise in English; keep English names.');
  assert.equal(ai.instructionText(find('summarise'), null, 'en'), '');
  assert.equal(ai.instructionText(find('translate'), status, 'en', null), 'Translate to Nepali');
  assert.equal(ai.instructionText(find('translate'), status, 'en', 'hi'), 'Translate to Hindi');
});

test('request bodies: translation without a chosen target goes to "ne"', () => {
  assert.deepEqual(ai.requestBody('translate', 'Namaste', '', 'en', null),
    { action: 'translate', text: 'Namaste', target: 'ne', source: 'auto' });
  assert.deepEqual(ai.requestBody('translate', 'x', '', 'en', 'hi'),
    { action: 'translate', text: 'x', target: 'hi', source: 'auto' });
  assert.deepEqual(ai.requestBody('draft', '', 'A letter', 'hi'),
    { action: 'draft', text: '', prompt: 'A letter', lang: 'hi' });
});

test('cutting at the limit, by whole characters', () => {
  const long = 'a'.repeat(30000);
  const cases = [
    [long, ai.maxChars(null), 24000, true],
    [long, ai.maxChars({ max_text_chars: 1000 }), 1000, true],
    [long, ai.maxChars({ max_text_chars: '1000' }), 24000, true],
    [long, ai.maxChars({ max_text_chars: 0 }), 24000, true],
    [long, ai.maxChars({ max_text_chars: 40000 }), 30000, false],
    ['x', ai.maxChars({}), 1, false],
  ];
  for (const [text, max, count, cut] of cases) {
    const r = ai.cutText(text, max);
    assert.equal(r.count, count);
    assert.equal(r.text.length, count);
    assert.equal(r.cut, cut);
  }
  // A character outside the basic plane is never split in two.
  const r = ai.cutText('\u{1F600}\u{1F600}\u{1F600}', 2);
  assert.equal(r.text, '\u{1F600}\u{1F600}');
  assert.equal(ai.documentTextHeading(24000, true), 'Document text (24000 characters, shortened to the limit)');
  assert.equal(ai.documentTextHeading(12, false), 'Document text (12 characters)');
  assert.equal(ai.cleanSelection('a\u00a0b\u00a0'), 'a b ');
  assert.equal(ai.cleanSelection(undefined), '');
});

test('what stops a request before its preview', () => {
  const cases = [
    ['sel', '', '', { nothing: true }],
    ['sel', '  \n', 'typed', { nothing: true }],
    ['sel', 'text', '', null],
    ['prompt', 'ignored', '', { toast: 'Type what you need first.' }],
    ['prompt', '', '   ', { toast: 'Type what you need first.' }],
    ['prompt', '', 'a letter', null],
    ['both', '', '', { toast: 'Type something or select text first.' }],
    ['both', 'notes', '', null],
    ['both', '', 'notes', null],
  ];
  for (const [source, text, prompt, want] of cases)
    assert.deepEqual(ai.gatherProblem(source, text, prompt), want, `${source} ${JSON.stringify([text, prompt])}`);
});

test('status checks and the status line', () => {
  const cases = [
    [null, { online: false, status: null, signIn: false }],
    [{ __status: 0, error: 'offline' }, { online: false, status: null, signIn: false }],
    [{ __status: 401 }, { online: false, status: null, signIn: true }],
    [{ __status: 503, enabled: true }, { online: false, status: null, signIn: false }],
  ];
  for (const [reply, want] of cases) assert.deepEqual(ai.statusOutcome(reply), want, JSON.stringify(reply));
  const ok = { __status: 200, enabled: true };
  assert.deepEqual(ai.statusOutcome(ok), { online: true, status: ok, signIn: false });

  const lines = [
    [{ signIn: true, online: false }, 'off', ai.AT.signIn],
    [{ online: false }, 'off', 'AI features are available when connected to Velbora. Spelling, the Nepali ' +
      'dictionary and templates work offline.'],
    [{ online: true, status: { enabled: false, reason: 'Your admin turned AI off.' } }, 'bad',
      'Your admin turned AI off.'],
    [{ online: true, status: { enabled: false, reason: 7 } }, 'bad', 'AI features are turned off.'],
    [{ online: true, status: { enabled: true } }, 'plain',
      'Uses Velbora\u2019s own AI only. You see exactly what is sent before it is sent.'],
  ];
  for (const [s, style, text] of lines) assert.deepEqual(ai.statusLine(s), { style, text });
});

test('the line shown for a failed answer, and who answered', () => {
  const cases = [
    [{ __status: 200, ok: false, error: 'dlp_blocked' },
      'Blocked by your organisation\u2019s data protection rules: sensitive data found.'],
    [{ __status: 200, ok: false, error: 'dlp_blocked', message: 'an account number.' },
      'Blocked by your organisation\u2019s data protection rules: an account number.'],
    [{ __status: 403, error: 'ai_disabled' }, 'AI features are turned off for your organisation.'],
    [{ __status: 403, error: 'ai_disabled', message: 'Off by policy.' }, 'Off by policy.'],
    [{ __status: 401, error: 'x', message: 'ignored' }, 'Sign in to Velbora to use AI features.'],
    [{ __status: 500, message: 'Model overloaded.' }, 'Model overloaded.'],
    [{ __status: 503 }, 'The assistant could not answer. Try again.'],
  ];
  for (const [reply, want] of cases) assert.equal(ai.failureLine(reply), want, JSON.stringify(reply));
  const by = [
    [{ service: 'Velbora Translator', meta: { model: 'm' } }, 'Velbora Translator'],
    [{ meta: { model: 'vb-7b' } }, 'Velbora AI \u00b7 vb-7b'],
    [{}, 'Velbora AI'],
  ];
  for (const [reply, who] of by)
    assert.equal(ai.answeredBy(reply), 'Answered by ' + who + '. Check the result before you use it.');
});

test('formulas found in text answers', () => {
  const cases = [
    ['{"formula": "=SUM(A1:A9)", "explanation": "Adds them"}', '=SUM(A1:A9)'],
    ['Here: {"formula":"=IF(A1=\\"x\\",1,0)","explanation":"..."}', '=IF(A1="x",1,0)'],
    ['Use =SUMIFS(C:C, A:A, "Pokhara (east)") to total it.', '=SUMIFS(C:C, A:A, "Pokhara (east)")'],
    ['Try =ROUND(SUM(A1:A3), 2) then =MAX(B1)', '=ROUND(SUM(A1:A3), 2)'],
    ['=sum(a1) is lower case; =AVERAGE(B1:B4) is not', '=AVERAGE(B1:B4)'],
    ['=SUM(A1 never closes', null],
    ['no formula here', null],
  ];
  for (const [text, want] of cases) {
    const f = ai.extractFormula(text);
    assert.deepEqual(f, want === null ? null : { formula: want, explanation: '' }, text);
  }
  const views = [
    [{ result: 'Plain answer' }, 'show', { text: 'Plain answer', explanation: '' }],
    [{ result: 'Use =SUM(A1:A3).' }, 'formula', { text: '=SUM(A1:A3)', explanation: '' }],
    [{ result: 'No formula.' }, 'formula', { text: 'No formula.', explanation: '' }],
    [{ result: { formula: '=MAX(A:A)', explanation: 'The largest' } }, 'formula',
      { text: '=MAX(A:A)', explanation: 'The largest' }],
    [{ result: { rows: 2 } }, 'show', { text: '{"rows":2}', explanation: '' }],
    [{}, 'show', { text: '', explanation: '' }],
  ];
  for (const [reply, output, want] of views) assert.deepEqual(ai.resultView(reply, output), want);
});

test('text to HTML: lists, headings, paragraphs, escaping', () => {
  const cases = [
    ['# Plan\n## Steps\n- one\n* two\n\u2022 three\nDone', '<h1>Plan</h1><h2>Steps</h2><ul><li>one</li><li>two</li>' +
      '<li>three</li></ul><p>Done</p>'],
    ['- a\n\n- b\nmid\n- c', '<ul><li>a</li><li>b</li></ul><p>mid</p><ul><li>c</li></ul>'],
    ['\r\n  \r\nline\r\n', '<p>line</p>'],
    ['-no space\n#no space\n#', '<p>-no space</p><p>#no space</p><p>#</p>'],
    ['<b>"Tom" & Jerry</b>', '<p>&lt;b&gt;&quot;Tom&quot; &amp; Jerry&lt;/b&gt;</p>'],
    ['- <img src=x onerror=alert(1)>', '<ul><li>&lt;img src=x onerror=alert(1)&gt;</li></ul>'],
    ['', ''],
  ];
  for (const [text, inner] of cases) assert.equal(ai.textToHtml(text), '<html><body>' + inner + '</body></html>');
  assert.equal(ai.escapeHtml('&<>"\''), '&amp;&lt;&gt;&quot;\'');
});

test('tables and bullet lines', () => {
  const cases = [
    ['Name\tCity\nRam\tPokhara\n\n<x>\t"a&b"', '<tr><td>Name</td><td>City</td></tr><tr><td>Ram</td><td>Pokhara</td>' +
      '</tr><tr><td>&lt;x&gt;</td><td>&quot;a&amp;b&quot;</td></tr>'],
    ['single', '<tr><td>single</td></tr>'],
    ['a\t\tb', '<tr><td>a</td><td></td><td>b</td></tr>'],
  ];
  for (const [text, rows] of cases)
    assert.equal(ai.textToTable(text), '<html><body><table>' + rows + '</table></body></html>');
  const bullets = [
    ['- one\n*  two\n\u2022\tthree\nfour', 'one\ntwo\nthree\nfour'],
    ['-5 degrees', '5 degrees'],
    ['  - indented', '  - indented'],
  ];
  for (const [text, want] of bullets) assert.equal(ai.stripBullets(text), want);
  assert.equal(ai.undoToast(false), 'Inserted. Undo with Ctrl+Z.');
  assert.equal(ai.undoToast(true), 'Inserted. Undo with \u2318Z.');
});

test('queued request lines and the minutes template', () => {
  const status = { actions: [{ id: 'draft', label: 'Draft' }] };
  const cases = [
    [{ body: { action: 'draft' }, result: null }, status, 'Draft \u00b7 waiting for a connection'],
    [{ body: { action: 'draft' }, result: { __status: 200 } }, status, 'Draft \u00b7 ready'],
    [{ body: { action: 'translate' } }, null, 'Translate \u00b7 waiting for a connection'],
    [{ body: { action: 'mystery' }, result: {} }, null, 'mystery \u00b7 ready'],
    [{ body: 'junk', result: null }, null, ' \u00b7 waiting for a connection'],
  ];
  for (const [item, s, want] of cases) assert.equal(ai.queuedLine(item, s), want);
  const t = ai.minutesTemplate();
  for (const part of ['<h1>Meeting minutes</h1>', '[Title]', '[Name]', 'Attendees', 'Apologies', '<ol>', 'Discussion',
    'Decisions', '<th>Action</th><th>Owner</th><th>Due date</th>', 'Next meeting:'])
    assert.ok(t.includes(part), part);
});
