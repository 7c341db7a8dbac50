// The page's controls, built from the dialog's templates (every control's
// kind, text, place and size in dialog units, in tab order) as the desktop
// dialogs build theirs: the main dialog, the page's own buttons beside it,
// the box the dialog asks for, the About box.
//
// The DOM, as drivers of the page may rely on it:
//   #out-list, #in-list, #file-list  role=listbox; rows are children with
//       role=option in order (text, title = tooltip, aria-selected="true",
//       aria-disabled="true" when not offered); the list has
//       aria-disabled="true" when it takes no choice; an empty list holds one
//       .empty child with the list's words; a click on a row picks it
//   #update, #cancel  the buttons; #status (text; title = its detail);
//       #bar a <progress> with max 10000
//   #box (hidden unless the dialog asks; data-box-id = the box's id),
//       #box-text, #box-ok, #box-yes, #box-no (only the kind's shown)
//   #about (hidden unless open), #about-version, #about-idok
//   #choose-folder, #choose-files, #about-item (the page's own buttons);
//       #files-input, #folder-input (their hidden file inputs)
//   #ended (shown once the dialog has ended)
//   outside: #midi-notice (hidden when there is nothing to say), #midi-text,
//       #midi-ask (page.js)
(function (global) {
  'use strict';

  const W = global.BrenlowWords.texts;
  const LISTS = ['IDC_MIDI_OUT_LIST', 'IDC_MIDI_IN_LIST', 'IDC_FILE_LIST'];
  const DOM_IDS = {
    IDCANCEL: 'cancel', IDC_UPDATE_FIRMWARE: 'update', IDC_STATUS: 'status', IDC_PROGRESS: 'bar',
    IDC_MIDI_OUT_LIST: 'out-list', IDC_MIDI_IN_LIST: 'in-list', IDC_FILE_LIST: 'file-list',
  };
  const BAR_STEPS = 10000;
  let layout = null;
  let els = {};

  function el(tag, props, parent) {
    const e = document.createElement(tag);
    Object.assign(e, props || {});
    if (parent) parent.appendChild(e);
    return e;
  }

  // Dialog units from the page's font, as the desktop dialogs take them:
  // a quarter of the average letter's width, an eighth of the line's height.
  function dialogUnits(root) {
    const probe = el('span', { textContent: 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ' }, root);
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap';
    const r = probe.getBoundingClientRect();
    root.removeChild(probe);
    const baseX = Math.max(1, Math.floor((Math.round(r.width) / 26 + 1) / 2));
    const baseY = Math.max(1, Math.round(r.height));
    return { x: (du) => Math.floor(du * baseX / 4), y: (du) => Math.floor(du * baseY / 8) };
  }

  function place(e, c, du) {
    e.style.left = du.x(c.x) + 'px';
    e.style.top = du.y(c.y) + 'px';
    e.style.width = (du.x(c.x + c.cx) - du.x(c.x)) + 'px';
    e.style.height = (du.y(c.y + c.cy) - du.y(c.y)) + 'px';
  }

  // A label's text with its mnemonic letter underlined, as Alt shows it.
  function labelText(e, text, mnemonic) {
    let at = text.indexOf(mnemonic);
    if (at < 0) at = text.toLowerCase().indexOf(mnemonic.toLowerCase());
    if (at < 0) { e.textContent = text; return; }
    e.append(text.slice(0, at));
    el('u', { textContent: text[at] }, e);
    e.append(text.slice(at + 1));
  }

  function buildTemplate(tmpl, body, idOf, du, ties) {
    for (const c of tmpl.controls) {
      let e;
      const tie = ties.find((t) => t.label === c.name);
      if (c.kind === 'button' || c.kind === 'defbutton') {
        e = el('button', { type: 'button', textContent: c.text }, body);
      } else if (c.kind === 'list') {
        e = el('div', { tabIndex: 0, className: 'list' }, body);
        e.setAttribute('role', 'listbox');
      } else if (c.kind === 'progress') {
        e = el('progress', { max: BAR_STEPS, value: 0 }, body);
      } else if (c.kind === 'icon') {
        e = el('img', { src: 'brenlow.svg', alt: '' }, body);
      } else {
        e = el('div', { className: c.kind === 'centred' ? 'static centred' : 'static' }, body);
        if (tie) labelText(e, c.text, tie.mnemonic);
        else e.textContent = c.text || '';
      }
      e.id = idOf(c.name);
      e.dataset.control = c.name;
      place(e, c, du);
    }
  }

  function buildWindow(root, tmpl, du, cls) {
    const win = el('div', { className: 'window ' + cls }, root);
    const caption = el('div', { className: 'caption' }, win);
    el('img', { src: 'brenlow.svg', alt: '', className: 'caption-icon' }, caption);
    el('span', { textContent: tmpl.caption }, caption);
    const body = el('div', { className: 'client' }, win);
    body.style.width = du.x(tmpl.cx) + 'px';
    body.style.height = du.y(tmpl.cy) + 'px';
    return { win, body };
  }

  // The font the dialog is laid out in: the page's, made smaller while the
  // dialog would not fit the window's width (as the desktop dialog fits its screen).
  function fittingUnits(root) {
    root.style.fontSize = '';
    let size = parseFloat(getComputedStyle(root).fontSize);
    let du = dialogUnits(root);
    while (du.x(layout.main.cx) + 40 > global.innerWidth && size > 8) {
      size -= 0.5;
      root.style.fontSize = size + 'px';
      du = dialogUnits(root);
    }
    return du;
  }

  function build(root) {
    root.textContent = '';
    const du = fittingUnits(root);
    const main = buildWindow(root, layout.main, du, 'main');
    main.win.setAttribute('role', 'dialog');
    main.win.setAttribute('aria-label', layout.main.caption);
    buildTemplate(layout.main, main.body, (n) => DOM_IDS[n] || n.toLowerCase(), du, layout.ties);
    for (const tie of layout.ties) {
      const label = document.getElementById(tie.label.toLowerCase());
      document.getElementById(DOM_IDS[tie.list]).setAttribute('aria-labelledby', label.id);
    }
    els = {
      root, main: main.win,
      lists: LISTS.map((n) => document.getElementById(DOM_IDS[n])),
      update: document.getElementById('update'),
      cancel: document.getElementById('cancel'),
      status: document.getElementById('status'),
      bar: document.getElementById('bar'),
    };
    els.status.setAttribute('aria-live', 'polite');

    // The page's own controls beside the dialog: the folder, the files, the About box.
    const tools = el('div', { className: 'tools' }, root);
    els.chooseFolder = el('button', { type: 'button', id: 'choose-folder', textContent: W.chooseFolder }, tools);
    els.chooseFiles = el('button', { type: 'button', id: 'choose-files', textContent: W.chooseFiles }, tools);
    els.aboutItem = el('button', { type: 'button', id: 'about-item', textContent: layout.aboutItem.replace('&', '') }, tools);
    els.ended = el('p', { id: 'ended', hidden: true, textContent: W.ended }, root);

    buildBox(root);
    buildAbout(root, du);
  }

  function buildBox(root) {
    const shade = el('div', { id: 'box', className: 'shade', hidden: true }, root);
    const win = el('div', { className: 'window box' }, shade);
    win.setAttribute('role', 'alertdialog');
    win.setAttribute('aria-modal', 'true');
    win.setAttribute('aria-describedby', 'box-text');
    el('div', { className: 'caption', textContent: W.boxCaption }, win);
    const body = el('div', { className: 'box-body' }, win);
    el('p', { id: 'box-text' }, body);
    const buttons = el('div', { className: 'box-buttons' }, body);
    for (const [id, text] of [['box-ok', W.ok], ['box-yes', W.yes], ['box-no', W.no]])
      el('button', { type: 'button', id, textContent: text }, buttons);
    els.box = shade;
  }

  function buildAbout(root, du) {
    const shade = el('div', { id: 'about', className: 'shade', hidden: true }, root);
    const about = buildWindow(shade, layout.about, du, 'about');
    about.win.setAttribute('role', 'dialog');
    about.win.setAttribute('aria-modal', 'true');
    about.win.setAttribute('aria-label', layout.about.caption);
    buildTemplate(layout.about, about.body, (n) => 'about-' + n.toLowerCase().replace(/^idc_about_/, ''), du, []);
    document.getElementById('about-version').textContent = layout.aboutVersion;
    els.about = shade;
  }

  // Builds the page's controls into `root` from `l` (WebDialog's layout());
  // returns them by role.
  function buildAll(root, l) {
    layout = l;
    els = {};
    build(root);
    return els;
  }

  global.BrenlowControls = { build: buildAll, el, DOM_IDS, BAR_STEPS };
})(window);
