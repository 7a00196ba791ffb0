// The assistant side panel of the document page, built on the helpers of
// doc_assistant_rules.js. Nothing reaches the service before the user has
// seen the exact request in the preview and pressed Send (or Queue); every
// result goes back through the editor's own paste and commands, so the
// editor's Undo reverts it. Every text that comes from the service is shown
// as text, never parsed as markup.

var AI_CSS = [
  '#vb-ai{display:none;position:absolute;top:0;right:0;bottom:0;width:' + AI_PANEL_WIDTH + 'px;box-sizing:border-box;' +
    'flex-direction:column;background:#fff;color:#1f2328;border-left:1px solid #d0d7de;z-index:4;font:13px system-ui,' +
    'sans-serif}',
  '#vb-stage.vb-ai-open #vb-ai{display:flex}',
  '#vb-stage.vb-ai-open iframe{width:calc(100% - ' + AI_PANEL_WIDTH + 'px)}',
  '#vb-ai header{display:flex;align-items:center;justify-content:space-between;padding:8px 12px;' +
    'border-bottom:1px solid #d0d7de}',
  '#vb-ai header h2{font-size:15px;margin:0}',
  '#vb-ai header button{border:0;font-size:18px;padding:0 6px}',
  '#vb-ai .vb-ai-status{padding:8px 12px;border-bottom:1px solid #d0d7de}',
  '#vb-ai .vb-ai-status.off{background:#fff4d6;color:#4d3800}',
  '#vb-ai .vb-ai-status.bad{background:#fde7e7;color:#6b1212}',
  '#vb-ai .vb-ai-body{flex:1;overflow:auto;padding:8px 12px}',
  '#vb-ai h3{font-size:12px;text-transform:uppercase;letter-spacing:.04em;margin:14px 0 6px;color:#57606a}',
  '#vb-ai .vb-ai-buttons{display:flex;flex-wrap:wrap;gap:6px}',
  '#vb-ai button{font:inherit;padding:4px 10px}',
  '#vb-ai button:disabled{opacity:.5;cursor:default}',
  '#vb-ai select,#vb-ai textarea{font:inherit;width:100%;box-sizing:border-box;margin:4px 0}',
  '#vb-ai textarea{min-height:72px}',
  '#vb-ai .vb-ai-card{border:1px solid #d0d7de;border-radius:8px;padding:10px;margin:12px 0}',
  '#vb-ai .vb-ai-card h4{margin:0 0 6px;font-size:14px}',
  '#vb-ai .vb-ai-text{white-space:pre-wrap;word-break:break-word;max-height:220px;overflow:auto;' +
    'background:#f6f8fa;border-radius:6px;padding:6px;margin:4px 0}',
  '#vb-ai .vb-ai-label{font-weight:600;margin-top:8px}',
  '#vb-ai .vb-ai-line{margin:6px 0}',
  '#vb-ai .vb-ai-error{color:#b3261e}',
  '#vb-ai .vb-ai-small{font-size:12px;color:#57606a}',
  '#vb-ai .vb-ai-queued li{display:flex;justify-content:space-between;align-items:center;gap:6px;margin:4px 0}',
  '#vb-ai .vb-ai-queued ul{list-style:none;margin:0;padding:0}',
  '#vb-ai .vb-ai-spin{display:inline-block;width:14px;height:14px;border:2px solid #ddd;border-top-color:#c8102e;' +
    'border-radius:50%;animation:vbspin 1s linear infinite;vertical-align:middle;margin-right:8px}',
  '@media (prefers-color-scheme:dark){#vb-ai{background:#1e1e1e;color:#e6e6e6;border-color:#3a3a3a}' +
    '#vb-ai header,#vb-ai .vb-ai-status,#vb-ai .vb-ai-card{border-color:#3a3a3a}' +
    '#vb-ai .vb-ai-status.off{background:#3d3214;color:#f5e3b0}' +
    '#vb-ai .vb-ai-status.bad{background:#4a1d1d;color:#ffd7d7}' +
    '#vb-ai .vb-ai-text{background:#2a2a2a}#vb-ai h3,#vb-ai .vb-ai-small{color:#9da5ae}' +
    '#vb-ai .vb-ai-error{color:#ff8a80}#vb-ai .vb-ai-spin{border-color:#444;border-top-color:#ff5a6e}}',
].join('\n');

function LumoAssistant(opts) {
  var S = { open: false, status: null, online: false, checkedAt: 0, lang: 'en', busy: false, signIn: false };
  var copyWaiters = [];
  var workSeq = 0, renderSeq = 0;
  var mac = typeof navigator === 'object' && /Mac/.test(String(navigator.platform || ''));

  function make(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = String(text);
    return e;
  }
  function button(parent, label, run) {
    var b = parent.appendChild(make('button', '', label));
    b.type = 'button';
    b.addEventListener('click', run);
    return b;
  }
  function toast(text) { if (opts.toast) opts.toast(text); }
  function family() { return docFamily(opts.ext ? opts.ext() : ''); }
  function uno(command, args) {
    var values = { Command: command };
    if (args) values.Args = args;
    opts.post('Send_UNO_Command', values);
  }
  function paste(data, mimetype) {
    opts.post('Action_Paste', { Mimetype: mimetype, Data: data });
    toast(undoToast(mac));
  }

  // ---- the panel --------------------------------------------------------------

  var style = make('style');
  style.id = 'vb-ai-style';
  style.textContent = AI_CSS;
  document.head.appendChild(style);
  var aside = make('aside');
  aside.id = 'vb-ai';
  aside.setAttribute('aria-label', AT.title);
  var header = aside.appendChild(make('header'));
  header.appendChild(make('h2', '', AT.title));
  var close = button(header, '\u00d7', function () { toggle(false); });
  close.setAttribute('aria-label', 'Close');
  var statusEl = aside.appendChild(make('div', 'vb-ai-status'));
  var body = aside.appendChild(make('div', 'vb-ai-body'));
  var work = make('div', 'vb-ai-work');
  opts.stage.appendChild(aside);

  // Answers to selection requests, in the order they were asked.
  opts.onMessage(function (m) {
    if (!m || m.id !== 'Action_Copy_Resp') return;
    var waiter = copyWaiters.shift();
    if (waiter) waiter(m.values.content);
  });

  function toggle(value) {
    S.open = value === undefined ? !S.open : !!value;
    opts.stage.classList.toggle('vb-ai-open', S.open);
    if (!S.open) return;
    render();
    if (!S.status || Date.now() - S.checkedAt > AI_STATUS_MAX_AGE_MS) checkStatus();
  }

  function checkStatus() {
    S.checkedAt = Date.now();
    return opts.ai('status').then(function (reply) {
      var found = statusOutcome(reply);
      S.online = found.online;
      S.status = found.status;
      S.signIn = found.signIn;
      render();
    });
  }

  window.addEventListener('online', function () { if (S.open) checkStatus(); });
  window.addEventListener('offline', function () {
    S.online = false;
    if (S.open) render();
  });

  // ---- rendering -------------------------------------------------------------------

  function render() {
    var seq = ++renderSeq;
    var available = S.online && !!S.status && !!S.status.enabled;
    var canQueue = !S.online && !!opts.local && !S.signIn;
    var line = statusLine(S);
    statusEl.className = 'vb-ai-status ' + line.style;
    statusEl.textContent = line.text;
    body.textContent = '';
    var fam = family();

    body.appendChild(make('h3', '', 'On this computer'));
    var tools = body.appendChild(make('div', 'vb-ai-buttons'));
    LOCAL_TOOLS[fam].forEach(function (tool) {
      button(tools, tool.label, function () {
        if (tool.template) {
          paste(minutesTemplate(), 'text/html');
          return;
        }
        uno(tool.uno, tool.args);
        if (tool.toast) toast(tool.toast);
      });
    });

    body.appendChild(make('h3', '', 'Velbora AI'));
    var lang = body.appendChild(make('select'));
    lang.setAttribute('aria-label', 'Answer language');
    ANSWER_LANGS.forEach(function (l) {
      var o = lang.appendChild(make('option', '', l[1]));
      o.value = l[0];
    });
    lang.value = S.lang;
    lang.addEventListener('change', function () { S.lang = lang.value; });

    var actions = body.appendChild(make('div', 'vb-ai-buttons vb-ai-actions'));
    AI_ACTIONS[fam].forEach(function (action) {
      var b = button(actions, actionLabel(action, S.status), function () { startAction(action); });
      b.dataset.action = action.id;
      b.disabled = !(available || canQueue) || S.busy;
    });
    if (fam === 'sheet') {
      button(actions, 'Analyse in VEXO', function () {
        if (opts.openVexo) opts.openVexo();
        else window.open(serviceOrigin() + '/next/workspace/vexo', '_blank', 'noopener');
      });
    }
    if (!S.online) {
      var again = body.appendChild(make('div', 'vb-ai-line'));
      button(again, 'Check again', function () { checkStatus(); });
    }
    var queued = body.appendChild(make('div', 'vb-ai-queued'));
    if (opts.local) showQueued(queued, seq);
    body.appendChild(work);
  }

  function serviceOrigin() {
    return typeof SERVICE_ORIGIN === 'string' && SERVICE_ORIGIN.indexOf('https://') === 0 ? SERVICE_ORIGIN
      : location.origin;
  }

  function showQueued(holder, seq) {
    opts.ai('queued', {}).then(function (reply) {
      if (seq !== renderSeq) return;
      var items = reply && Array.isArray(reply.items) ? reply.items : [];
      if (!items.length) return;
      var card = holder.appendChild(make('div', 'vb-ai-card'));
      card.appendChild(make('h4', '', 'Queued requests'));
      var list = card.appendChild(make('ul'));
      items.forEach(function (item) {
        if (!item || typeof item !== 'object') return;
        var row = list.appendChild(make('li'));
        row.appendChild(make('span', '', queuedLine(item, S.status)));
        var ready = item.result !== null && item.result !== undefined;
        button(row, ready ? 'Show' : 'Remove', function () {
          opts.ai('queued', { take: String(item.id) }).then(function () {
            render();
            if (!ready) return;
            var id = item.body && typeof item.body.action === 'string' ? item.body.action : '';
            showResult(findAction(id) || { id: id, output: 'show' }, item.result);
          });
        });
      });
    });
  }

  function clearWork() {
    workSeq++;
    work.textContent = '';
  }
  function card(title) {
    work.textContent = '';
    var c = work.appendChild(make('div', 'vb-ai-card'));
    if (title) c.appendChild(make('h4', '', title));
    return c;
  }
  function labelled(parent, label, text) {
    parent.appendChild(make('div', 'vb-ai-label', label));
    parent.appendChild(make('div', 'vb-ai-text', text));
  }
  function buttons(parent) { return parent.appendChild(make('div', 'vb-ai-buttons')); }

  // ---- one action --------------------------------------------------------------------

  function startAction(action) {
    var seq = ++workSeq;
    var c = card(actionLabel(action, S.status));
    var box = null, target = null;
    if (action.source !== 'sel') {
      box = c.appendChild(make('textarea'));
      box.placeholder = action.placeholder || AT.describe;
    }
    if (action.id === 'translate') {
      c.appendChild(make('div', 'vb-ai-label', 'Translate to'));
      target = c.appendChild(make('select'));
      target.setAttribute('aria-label', 'Translate to');
      TRANSLATE_TARGETS.forEach(function (t) {
        var o = target.appendChild(make('option', '', t[1]));
        o.value = t[0];
      });
    }
    if (action.source !== 'prompt') {
      c.appendChild(make('p', 'vb-ai-small', action.source === 'both' ? AT.noteBoth : AT.noteSel));
    }
    var row = buttons(c);
    var gatherNow = function () {
      gather(action, { prompt: box ? box.value : '', target: target ? target.value : null }, false);
    };
    button(row, 'Continue', gatherNow);
    button(row, 'Cancel', clearWork);
    if (box) box.focus();
    else if (seq === workSeq) gatherNow();
  }

  function readSelection() {
    return new Promise(function (resolve) {
      var done = false, timer = 0;
      var waiter = function (content) {
        if (done) return;
        done = true;
        clearTimeout(timer);
        resolve(cleanSelection(content));
      };
      copyWaiters.push(waiter);
      timer = setTimeout(function () {
        var i = copyWaiters.indexOf(waiter);
        if (i !== -1) copyWaiters.splice(i, 1);
        waiter('');
      }, AI_COPY_WAIT_MS);
      opts.post('Action_Copy', { Mimetype: 'text/plain;charset=utf-8' });
    });
  }

  function readWholeDocument() {
    uno('.uno:SelectAll');
    return new Promise(function (r) { setTimeout(r, AI_SELECT_ALL_WAIT_MS); }).then(readSelection).then(function (t) {
      uno(family() === 'sheet' ? '.uno:GoToStart' : '.uno:GoToStartOfDoc');
      return t;
    });
  }

  function gather(action, o, whole) {
    var seq = ++workSeq;
    var target = action.id === 'translate' ? o.target || 'ne' : null;
    var read = action.source === 'prompt' ? Promise.resolve('') : whole ? readWholeDocument() : readSelection();
    read.then(function (text) {
      if (seq !== workSeq) return;
      var problem = gatherProblem(action.source, text, o.prompt);
      if (problem && problem.nothing) {
        var c = card(actionLabel(action, S.status));
        c.appendChild(make('p', '', AT.nothingSelected));
        var row = buttons(c);
        button(row, 'Use whole document', function () { gather(action, o, true); });
        button(row, 'Cancel', clearWork);
        return;
      }
      if (problem) {
        toast(problem.toast);
        return;
      }
      preview(action, text, String(o.prompt || ''), target);
    });
  }

  function preview(action, text, prompt, target) {
    var cut = cutText(text, maxChars(S.status));
    var request = requestBody(action.id, cut.text, prompt, S.lang, target);
    var c = card(AT.previewTitle);
    c.classList.add('vb-ai-preview');
    c.appendChild(make('p', 'vb-ai-small', action.id === 'translate' ? AT.destTranslate : AT.destModel));
    labelled(c, 'Instruction', instructionText(action, S.status, S.lang, target));
    if (prompt.trim()) labelled(c, 'Your request', prompt);
    if (cut.text) labelled(c, documentTextHeading(cut.count, cut.cut), cut.text);
    var row;
    if (!S.online && opts.local) {
      c.appendChild(make('p', '', AT.offlinePreview));
      row = buttons(c);
      button(row, 'Queue for when connected', function () { queue(request); });
    } else {
      row = buttons(c);
      button(row, 'Send', function () { send(action, request); });
    }
    button(row, 'Cancel', clearWork);
  }

  function queue(request) {
    clearWork();
    opts.ai('queue', request).then(function (reply) {
      toast(reply && reply.ok ? AT.queued : messageOf(reply) || AT.notQueued);
      render();
    });
  }

  function send(action, request) {
    var seq = ++workSeq;
    S.busy = true;
    work.textContent = '';
    var w = work.appendChild(make('div', 'vb-ai-card vb-ai-working'));
    w.appendChild(make('span', 'vb-ai-spin'));
    w.appendChild(make('span', '', AT.working));
    render();
    opts.ai('run', request).then(function (reply) {
      S.busy = false;
      render();
      if (seq === workSeq) showResult(action, reply);
    });
  }

  // ---- the result ------------------------------------------------------------------------

  function showResult(action, reply) {
    if (!reply || typeof reply !== 'object' || !reply.__status) {
      clearWork();
      S.online = false;
      render();
      toast(AT.offline);
      return;
    }
    if (!reply.ok) {
      work.textContent = '';
      work.appendChild(make('p', 'vb-ai-line vb-ai-error', failureLine(reply)));
      return;
    }
    var view = resultView(reply, action.output);
    var c = card(actionLabel(action, S.status));
    c.classList.add('vb-ai-result');
    var sent = reply.sent && typeof reply.sent === 'object' ? reply.sent : null;
    if (sent && sent.redacted) {
      c.appendChild(make('p', 'vb-ai-small', AT.redacted));
      c.appendChild(make('div', 'vb-ai-text vb-ai-sent', typeof sent.text === 'string' ? sent.text : ''));
    }
    c.appendChild(make('div', 'vb-ai-text vb-ai-answer', view.text));
    if (view.explanation) c.appendChild(make('p', 'vb-ai-explanation', view.explanation));
    var row = buttons(c);
    var label = OUTPUT_BUTTON[action.output];
    if (label) button(row, label, function () { useResult(action.output, view.text); });
    button(row, 'Copy', function () {
      var clip = navigator.clipboard;
      var p = clip && clip.writeText ? clip.writeText(view.text) : Promise.reject(new Error('no clipboard'));
      p.then(function () { toast(AT.copied); }, function () { toast(AT.copyFailed); });
    });
    button(row, 'Done', clearWork);
    c.appendChild(make('p', 'vb-ai-small vb-ai-by', answeredBy(reply)));
  }

  function useResult(output, text) {
    switch (output) {
      case 'replace': paste(text, 'text/plain;charset=utf-8'); break;
      case 'lines': paste(stripBullets(text), 'text/plain;charset=utf-8'); break;
      case 'html': paste(textToHtml(text), 'text/html'); break;
      case 'table': paste(textToTable(text), 'text/html'); break;
      case 'formula':
        uno('.uno:EnterString', { StringName: { type: 'string', value: text } });
        toast(undoToast(mac));
        break;
      case 'chart': uno('.uno:InsertObjectChart'); break;
      case 'notes': uno('.uno:NotesMode'); break;
    }
  }

  return {
    toggle: toggle,
    open: function () { toggle(true); },
  };
}
