// The assistant panel's texts, tables and pure decisions: the first half of
// the panel script (doc_assistant.js builds the panel on them). Loaded by
// Node (no window), it exports its helpers for tests.
'use strict';
/* global module */

var AI_PANEL_WIDTH = 340;
var AI_STATUS_MAX_AGE_MS = 60000;
var AI_COPY_WAIT_MS = 3000;
var AI_SELECT_ALL_WAIT_MS = 400;
var AI_DEFAULT_MAX_CHARS = 24000;

// The third answer language, named in English and in its own script.
var NE_NAME = 'Nepali';
var NE_OWN_LABEL = '\u0928\u0947\u092a\u093e\u0932\u0940\u092e\u093e \u091c\u0935\u093e\u092b ' +
  '\u0926\u093f\u0928\u0941\u0939\u094b\u0938\u094d';

var AT = {
  title: 'Velbora Assistant',
  signIn: 'Sign in to Velbora to use AI features. Spelling and templates below work without it.',
  offline: 'AI features are available when connected to Velbora.',
  offlineLocal: 'Spelling, the ' + NE_NAME + ' dictionary and templates work offline.',
  turnedOff: 'AI features are turned off.',
  plain: 'Uses Velbora\u2019s own AI only. You see exactly what is sent before it is sent.',
  nothingSelected: 'Nothing is selected. Select text in the document, or use the whole document.',
  typeFirst: 'Type what you need first.',
  typeOrSelect: 'Type something or select text first.',
  describe: 'Describe what you need',
  noteBoth: 'Selected text in the document is included.',
  noteSel: 'Uses the text selected in the document.',
  previewTitle: 'Send to Velbora AI?',
  destTranslate: 'This text goes to the Velbora translator (self-hosted). Data protection checks run first.',
  destModel: 'This goes to Velbora\u2019s own AI (self-hosted models through the Velbora AI gateway). Your ' +
    'organisation\u2019s data protection rules are applied before it reaches the model; nothing is sent to ' +
    'other companies.',
  offlinePreview: 'You are offline. The request is kept (encrypted) on this computer and sent when Velbora is ' +
    'reachable.',
  queued: 'Queued. It will run when you are connected.',
  notQueued: 'Could not queue the request.',
  working: 'Working\u2026',
  dlp: 'Blocked by your organisation\u2019s data protection rules: ',
  dlpDefault: 'sensitive data found.',
  aiDisabled: 'AI features are turned off for your organisation.',
  signInShort: 'Sign in to Velbora to use AI features.',
  noAnswer: 'The assistant could not answer. Try again.',
  redacted: 'Data protection removed some sensitive items before sending. What the model saw:',
  copied: 'Copied.',
  copyFailed: 'Copy failed.',
  neMarked: NE_NAME + ' spelling is now used for the selected text.',
};

// What works on this computer, by document family: editor commands.
var LOCAL_TOOLS = {
  text: [
    { label: 'Check spelling', uno: '.uno:SpellingAndGrammarDialog' },
    { label: 'Spell check as you type', uno: '.uno:SpellOnline' },
    { label: 'Mark selection as ' + NE_NAME, uno: '.uno:LanguageStatus',
      args: { Language: { type: 'string', value: 'Current_' + NE_NAME } }, toast: AT.neMarked },
    { label: 'Meeting minutes template', template: true },
  ],
  sheet: [
    { label: 'Check spelling', uno: '.uno:SpellingAndGrammarDialog' },
    { label: 'Insert chart', uno: '.uno:InsertObjectChart' },
    { label: 'Sort ascending', uno: '.uno:SortAscending' },
    { label: 'Remove duplicates\u2026', uno: '.uno:DataFilterStandardFilter' },
  ],
  slides: [
    { label: 'Check spelling', uno: '.uno:SpellingAndGrammarDialog' },
    { label: 'New slide', uno: '.uno:InsertPage' },
    { label: 'Notes view', uno: '.uno:NotesMode' },
    { label: 'Normal view', uno: '.uno:NormalMultiPaneGUI' },
  ],
};

// The service's actions by family. source: "sel" (the selection, or the
// whole document on request), "prompt" (a typed request only), "both".
var AI_ACTIONS = {
  text: [
    { id: 'summarise', source: 'sel', output: 'html' },
    { id: 'rewrite_formal', source: 'sel', output: 'replace' },
    { id: 'rewrite_simple', source: 'sel', output: 'replace' },
    { id: 'grammar', source: 'sel', output: 'replace' },
    { id: 'translate', label: 'Translate', source: 'sel', output: 'replace' },
    { id: 'draft', source: 'prompt', output: 'html',
      placeholder: 'e.g. A letter to the ward office requesting a recommendation for a business registration' },
    { id: 'minutes', source: 'both', output: 'html',
      placeholder: 'Paste or type the meeting notes (or select them in the document)' },
    { id: 'explain_clause', source: 'sel', output: 'show' },
  ],
  sheet: [
    { id: 'formula', source: 'both', output: 'formula', placeholder: 'e.g. sum sales by branch' },
    { id: 'explain_formula', source: 'prompt', output: 'show',
      placeholder: 'Paste the formula, e.g. =SUMIFS(C2:C100, A2:A100, "Kathmandu", B2:B100, ">=2024-01-01")' },
    { id: 'clean', source: 'sel', output: 'table' },
    { id: 'anomalies', source: 'sel', output: 'show' },
    { id: 'chart', source: 'sel', output: 'chart' },
  ],
  slides: [
    { id: 'outline', source: 'both', output: 'html',
      placeholder: 'e.g. 8 slides on our new savings scheme for branch managers' },
    { id: 'notes', source: 'sel', output: 'notes' },
    { id: 'bullets', source: 'sel', output: 'lines' },
  ],
};

var ANSWER_LANGS = [['en', 'Answer in English'], ['ne', NE_OWN_LABEL], ['hi', 'Answer in Hindi']];
var TRANSLATE_TARGETS = [['ne', 'To ' + NE_NAME], ['en', 'To English'], ['hi', 'To Hindi']];

// The button and what it does with the answer, by output.
var OUTPUT_BUTTON = {
  replace: 'Replace selection', lines: 'Replace selection', html: 'Insert at cursor',
  formula: 'Put in current cell', table: 'Replace selection', chart: 'Insert chart', notes: 'Open notes view',
};

function docFamily(ext) {
  var e = String(ext || '').toLowerCase();
  if (['xlsx', 'xls', 'ods', 'csv', 'xlsm'].indexOf(e) !== -1) return 'sheet';
  if (['pptx', 'ppt', 'odp'].indexOf(e) !== -1) return 'slides';
  return 'text';
}

function findAction(id) {
  for (var f in AI_ACTIONS) {
    for (var i = 0; i < AI_ACTIONS[f].length; i++) if (AI_ACTIONS[f][i].id === id) return AI_ACTIONS[f][i];
  }
  return null;
}

// The status reply's entry for an action id, if it has one.
function statusAction(status, id) {
  var list = status && Array.isArray(status.actions) ? status.actions : [];
  for (var i = 0; i < list.length; i++) {
    if (list[i] && typeof list[i] === 'object' && list[i].id === id) return list[i];
  }
  return null;
}

function actionLabel(action, status) {
  if (action.label) return action.label;
  var s = statusAction(status, action.id);
  if (s && typeof s.label === 'string' && s.label) return s.label;
  return action.id;
}

function langName(code) {
  if (code === 'ne') return NE_NAME + ' (Devanagari script)';
  if (code === 'hi') return 'Hindi';
  return 'English';
}

function targetName(code) {
  if (code === 'ne') return NE_NAME;
  if (code === 'hi') return 'Hindi';
  return 'English';
}

// The instruction the preview shows for an action.
function instructionText(action, status, lang, target) {
  if (action.id === 'translate') return 'Translate to ' + targetName(target || 'ne');
  var s = statusAction(status, action.id);
  if (!s || typeof s.instruction !== 'string') return '';
  return s.instruction.split('{lang}').join(langName(lang));
}

function maxChars(status) {
  var n = status && status.max_text_chars;
  return typeof n === 'number' && isFinite(n) && n >= 1 ? Math.floor(n) : AI_DEFAULT_MAX_CHARS;
}

// The text cut to `max` characters (whole code points): {text, count, cut}.
function cutText(text, max) {
  var s = String(text || '');
  var points = Array.from(s);
  if (points.length <= max) return { text: s, count: points.length, cut: false };
  return { text: points.slice(0, max).join(''), count: max, cut: true };
}

function documentTextHeading(count, cut) {
  return 'Document text (' + count + ' characters' + (cut ? ', shortened to the limit' : '') + ')';
}

function requestBody(actionId, text, prompt, lang, target) {
  if (actionId === 'translate') return { action: 'translate', text: text, target: target || 'ne', source: 'auto' };
  return { action: actionId, text: text, prompt: prompt, lang: lang };
}

// What stops a gathered request before the preview: null to go on, else
// {nothing: true} (offer the whole document) or {toast: text}.
function gatherProblem(source, text, prompt) {
  var hasText = String(text || '').trim() !== '';
  var hasPrompt = String(prompt || '').trim() !== '';
  if (source === 'sel' && !hasText) return { nothing: true };
  if (source === 'prompt' && !hasPrompt) return { toast: AT.typeFirst };
  if (source === 'both' && !hasPrompt && !hasText) return { toast: AT.typeOrSelect };
  return null;
}

function cleanSelection(text) { return String(typeof text === 'string' ? text : '').replace(/\u00a0/g, ' '); }

// The status line: {style: "off" | "bad" | "plain", text}.
function statusLine(s) {
  if (s.signIn) return { style: 'off', text: AT.signIn };
  if (!s.online) return { style: 'off', text: AT.offline + ' ' + AT.offlineLocal };
  if (!s.status || !s.status.enabled) {
    var reason = s.status && typeof s.status.reason === 'string' && s.status.reason ? s.status.reason : AT.turnedOff;
    return { style: 'bad', text: reason };
  }
  return { style: 'plain', text: AT.plain };
}

// What a status check found: {online, status, signIn}.
function statusOutcome(reply) {
  var code = reply && typeof reply === 'object' ? reply.__status : 0;
  if (!code) return { online: false, status: null, signIn: false };
  if (code === 401) return { online: false, status: null, signIn: true };
  if (code >= 200 && code <= 299) return { online: true, status: reply, signIn: false };
  return { online: false, status: null, signIn: false };
}

function messageOf(reply) {
  return reply && typeof reply.message === 'string' && reply.message ? reply.message : '';
}

// The one line shown for a reply without "ok".
function failureLine(reply) {
  var message = messageOf(reply);
  if (reply.error === 'dlp_blocked') return AT.dlp + (message || AT.dlpDefault);
  if (reply.error === 'ai_disabled') return message || AT.aiDisabled;
  if (reply.__status === 401) return AT.signInShort;
  return message || AT.noAnswer;
}

function answeredBy(reply) {
  var who = 'Velbora AI';
  if (typeof reply.service === 'string' && reply.service) who = reply.service;
  else if (reply.meta && typeof reply.meta.model === 'string' && reply.meta.model) who = 'Velbora AI \u00b7 ' +
    reply.meta.model;
  return 'Answered by ' + who + '. Check the result before you use it.';
}

// The closing ")" of the call opened at `open`, skipping quoted text; -1
// when it never closes.
function callEnd(s, open) {
  var depth = 0, quote = '';
  for (var i = open; i < s.length; i++) {
    var c = s[i];
    if (quote) {
      if (c === quote) quote = '';
    } else if (c === '"' || c === '\'') {
      quote = c;
    } else if (c === '(') {
      depth++;
    } else if (c === ')') {
      depth--;
      if (depth === 0) return i;
    }
  }
  return -1;
}

// A formula written inside a text answer: {formula, explanation: ""}, or null.
function extractFormula(text) {
  var s = String(text);
  var member = /"formula"\s*:\s*"(=(?:[^"\\]|\\.)*)"\s*,\s*"explanation"\s*:/.exec(s);
  if (member) {
    try {
      return { formula: JSON.parse('"' + member[1] + '"'), explanation: '' };
    } catch (_) {
      // An escape JSON does not know: look for a plain call below.
    }
  }
  var call = /=[A-Z][A-Z0-9._]*\(/g, m;
  while ((m = call.exec(s))) {
    var end = callEnd(s, m.index + m[0].length - 1);
    if (end !== -1) return { formula: s.slice(m.index, end + 1), explanation: '' };
  }
  return null;
}

// What the result card shows: {text, explanation}.
function resultView(reply, output) {
  var answer = reply ? reply.result : undefined;
  if (output === 'formula' && typeof answer === 'string') answer = extractFormula(answer) || answer;
  var text;
  if (typeof answer === 'string') text = answer;
  else if (answer && typeof answer === 'object' && typeof answer.formula === 'string') text = answer.formula;
  else text = answer === undefined ? '' : JSON.stringify(answer);
  var explanation = answer && typeof answer === 'object' && typeof answer.explanation === 'string'
    ? answer.explanation : '';
  return { text: text, explanation: explanation };
}

function escapeHtml(s) {
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function htmlDocument(inner) { return '<html><body>' + inner + '</body></html>'; }

var BULLET = /^[-*\u2022]\s+/;

// Text as HTML to paste: bullet lines as one list, "#"/"##" headings,
// other lines as paragraphs, blank lines dropped, everything escaped.
function textToHtml(text) {
  var out = '', inList = false;
  String(text).split(/\r?\n/).forEach(function (line) {
    if (line.trim() === '') return;
    var bullet = BULLET.exec(line);
    if (bullet) {
      if (!inList) out += '<ul>';
      inList = true;
      out += '<li>' + escapeHtml(line.slice(bullet[0].length)) + '</li>';
      return;
    }
    if (inList) out += '</ul>';
    inList = false;
    if (line.indexOf('## ') === 0) out += '<h2>' + escapeHtml(line.slice(3)) + '</h2>';
    else if (line.indexOf('# ') === 0) out += '<h1>' + escapeHtml(line.slice(2)) + '</h1>';
    else out += '<p>' + escapeHtml(line) + '</p>';
  });
  if (inList) out += '</ul>';
  return htmlDocument(out);
}

// Tab-separated lines as an HTML table, one row per non-empty line.
function textToTable(text) {
  var rows = '';
  String(text).split(/\r?\n/).forEach(function (line) {
    if (line.trim() === '') return;
    rows += '<tr>' + line.split('\t').map(function (cell) { return '<td>' + escapeHtml(cell) + '</td>'; })
      .join('') + '</tr>';
  });
  return htmlDocument('<table>' + rows + '</table>');
}

function stripBullets(text) {
  return String(text).split('\n').map(function (line) { return line.replace(/^[-*\u2022][ \t]*/, ''); })
    .join('\n');
}

function undoToast(mac) { return 'Inserted. Undo with ' + (mac ? '\u2318Z' : 'Ctrl+Z') + '.'; }

// A queued request's line: its action's label and whether it has an answer.
function queuedLine(item, status) {
  var id = item && item.body && typeof item.body.action === 'string' ? item.body.action : '';
  var action = findAction(id) || { id: id };
  var ready = !!item && item.result !== null && item.result !== undefined;
  return actionLabel(action, status) + (ready ? ' \u00b7 ready' : ' \u00b7 waiting for a connection');
}

function minutesTemplate() {
  var field = function (label, value) { return '<tr><td><b>' + label + '</b></td><td>' + value + '</td></tr>'; };
  var section = function (title, body) { return '<h2>' + title + '</h2>' + body; };
  return htmlDocument(
    '<h1>Meeting minutes</h1>' +
    '<table>' + field('Meeting', '[Title]') + field('Date and time', '[Date, time]') + field('Place', '[Place]') +
    field('Chair', '[Name]') + field('Minutes by', '[Name]') + '</table>' +
    section('Attendees', '<ul><li>[Name]</li></ul>') +
    section('Apologies', '<ul><li>[Name]</li></ul>') +
    section('Agenda', '<ol><li>[Item]</li><li>[Item]</li></ol>') +
    section('Discussion', '<p>[Summary of the discussion]</p>') +
    section('Decisions', '<ul><li>[Decision]</li></ul>') +
    section('Action items', '<table border="1" cellpadding="4" style="border-collapse:collapse">' +
      '<tr><th>Action</th><th>Owner</th><th>Due date</th></tr>' +
      '<tr><td>[Action]</td><td>[Name]</td><td>[Date]</td></tr></table>') +
    '<p><b>Next meeting:</b> [Date, time, place]</p>');
}

if (typeof window === 'undefined' && typeof module === 'object' && module) {
  module.exports = {
    AT: AT, AI_ACTIONS: AI_ACTIONS, LOCAL_TOOLS: LOCAL_TOOLS, docFamily: docFamily, findAction: findAction,
    actionLabel: actionLabel, langName: langName, instructionText: instructionText, maxChars: maxChars,
    cutText: cutText, documentTextHeading: documentTextHeading, requestBody: requestBody,
    gatherProblem: gatherProblem, cleanSelection: cleanSelection, statusLine: statusLine,
    statusOutcome: statusOutcome, failureLine: failureLine, answeredBy: answeredBy,
    extractFormula: extractFormula, resultView: resultView, escapeHtml: escapeHtml, textToHtml: textToHtml,
    textToTable: textToTable, stripBullets: stripBullets, undoToast: undoToast, queuedLine: queuedLine,
    minutesTemplate: minutesTemplate,
  };
}
