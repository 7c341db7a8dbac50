// The page's face of the dialog: builds the controls from the dialog's
// template, draws the dialog's state and hands it the page's events. What is
// enabled, what a key does in each phase and when to ask are the dialog's;
// this script only shows them and passes input on.
(function (global) {
  'use strict';

  const { el, DOM_IDS, BAR_STEPS } = global.BrenlowControls;

  let dialog = null;
  let layout = null;
  let state = null;
  let els = {};
  let timers = { wake: null, pump: null, devices: null };
  let shownBox = null;
  let aboutOpen = false;
  let focusBeforeModal = null;

  // ---------------------------------------------------------------------------
  // Drawing

  function drawList(e, list) {
    const rows = list.rows;
    e.setAttribute('aria-disabled', String(!list.enabled));
    e.tabIndex = list.enabled ? 0 : -1;
    const kids = Array.from(e.children);
    const fresh = rows.length === 0
      ? !(kids.length === 1 && kids[0].classList.contains('empty'))
      : kids.length !== rows.length || kids.some((k, i) => k.textContent !== rows[i].text);
    if (fresh) {
      e.textContent = '';
      if (rows.length === 0) el('div', { className: 'empty', textContent: list.empty }, e);
      rows.forEach((r, i) => {
        const row = el('div', { className: 'row', textContent: r.text, id: e.id + '-' + i }, e);
        row.setAttribute('role', 'option');
        row.dataset.row = String(i);
      });
    } else if (rows.length === 0) {
      e.firstChild.textContent = list.empty;
    }
    rows.forEach((r, i) => {
      const row = e.children[i];
      row.title = r.tooltip;
      if (r.offered) row.removeAttribute('aria-disabled');
      else row.setAttribute('aria-disabled', 'true');
      row.setAttribute('aria-selected', String(i === list.selected));
      if (i === list.selected) e.setAttribute('aria-activedescendant', row.id);
    });
    if (list.selected < 0) e.removeAttribute('aria-activedescendant');
    if (fresh && list.selected >= 0) e.children[list.selected].scrollIntoView({ block: 'nearest' });
  }

  function draw() {
    if (!dialog) return;
    const s = JSON.parse(dialog.state());
    state = s;
    const shown = JSON.parse(dialog.takeShown());
    if (shown.length && face.onShown) face.onShown(shown);
    s.lists.forEach((list, i) => drawList(els.lists[i], list));
    els.lists[2].title = s.folder;
    els.update.disabled = !s.updateEnabled;
    els.status.textContent = s.status;
    els.status.title = s.statusDetail;
    els.bar.value = Math.round(s.bar * BAR_STEPS);
    els.chooseFolder.disabled = !s.canChangeFolder;
    els.chooseFiles.disabled = !s.canChangeFolder;
    drawBox(s.box);
    keepFocus();
    clearTimeout(timers.wake);
    timers.wake = s.nextWakeMs === null ? null : setTimeout(() => { dialog.tick(); draw(); }, s.nextWakeMs);
    if (s.posted > 0) schedulePump();
    if (s.ended !== 'running') end();
  }

  // A control that had the focus and no longer takes input hands it on (to
  // the file list, else Cancel): keys must keep reaching the dialog.
  function keepFocus() {
    if (shownBox || aboutOpen) return;
    const a = document.activeElement;
    const lost = !a || a === document.body || (els.root.contains(a) && (a.disabled || a.tabIndex < 0));
    if (!lost) return;
    const fileList = els.lists[2];
    (fileList.tabIndex >= 0 ? fileList : els.cancel).focus();
  }

  function drawBox(box) {
    const id = box ? String(box.id) : null;
    if (shownBox === id) return;
    if (!box) {
      els.box.hidden = true;
      els.box.removeAttribute('data-box-id');
      shownBox = null;
      restoreFocus();
      return;
    }
    if (!shownBox && !aboutOpen) focusBeforeModal = document.activeElement;
    shownBox = id;
    els.box.dataset.boxId = id;
    document.getElementById('box-text').textContent = box.text;
    const question = box.kind === 'yesno';
    document.getElementById('box-ok').hidden = question;
    document.getElementById('box-yes').hidden = !question;
    document.getElementById('box-no').hidden = !question;
    els.box.hidden = false;
    // Enter and Esc keep things as they are: No is the question's default.
    document.getElementById(question ? 'box-no' : 'box-ok').focus();
  }

  function restoreFocus() {
    if (aboutOpen || shownBox) return;
    const back = focusBeforeModal;
    focusBeforeModal = null;
    if (back && document.contains(back) && !back.disabled && back.tabIndex >= 0) back.focus();
    else keepFocus();
  }

  function answer(yes) {
    if (!shownBox) return;
    dialog.answerBox(Number(shownBox), yes);
    draw();
  }

  function showAbout(open) {
    if (aboutOpen === open) return;
    if (open && !shownBox) focusBeforeModal = document.activeElement;
    aboutOpen = open;
    els.about.hidden = !open;
    if (open) document.getElementById('about-idok').focus();
    else restoreFocus();
  }

  function end() {
    clearTimeout(timers.wake);
    clearTimeout(timers.pump);
    clearInterval(timers.devices);
    els.main.classList.add('ended');
    for (const c of els.main.querySelectorAll('button, .list')) {
      c.disabled = true;
      c.tabIndex = -1;
      c.setAttribute('aria-disabled', 'true');
    }
    els.chooseFolder.disabled = els.chooseFiles.disabled = true;
    els.ended.hidden = false;
    const m = global.Module;
    if (m && m.brenlowPosted === schedulePump) m.brenlowPosted = null;
    dialog = null;
  }

  function schedulePump() {
    if (timers.pump !== null) return;
    timers.pump = setTimeout(() => {
      timers.pump = null;
      if (!dialog) return;
      dialog.pump();
      draw();
    }, 0);
  }

  // ---------------------------------------------------------------------------
  // Input

  function run(fn) {
    if (!dialog) return;
    fn(dialog);
    draw();
  }

  function listIndex(e) { return els.lists.indexOf(e); }

  function onListClick(ev) {
    const list = ev.currentTarget;
    const row = ev.target.closest('[role=option]');
    list.focus();
    if (!row || list.getAttribute('aria-disabled') === 'true') return;
    run((d) => d.pick(listIndex(list), Number(row.dataset.row)));
  }

  function onListKey(ev) {
    const list = ev.currentTarget;
    const i = listIndex(list);
    const s = state.lists[i];
    if (ev.key === 'Enter') {
      ev.preventDefault();
      ev.stopPropagation();
      run((d) => d.enterInList());
      return;
    }
    const last = s.rows.length - 1;
    const moves = { ArrowDown: s.selected + 1, ArrowUp: Math.max(0, s.selected - 1), Home: 0, End: last,
      PageDown: s.selected + 3, PageUp: s.selected - 3 };
    if (!(ev.key in moves) || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    ev.preventDefault();
    if (!s.enabled || last < 0) return;
    const to = Math.min(last, Math.max(0, moves[ev.key]));
    if (to !== s.selected) run((d) => d.pick(i, to));
  }

  function trapTab(ev, within) {
    const stops = Array.from(within.querySelectorAll('button')).filter((b) => !b.hidden && !b.disabled);
    if (!stops.length) return;
    const at = stops.indexOf(document.activeElement);
    const next = ev.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
    ev.preventDefault();
    stops[next].focus();
  }

  function onKey(ev) {
    if (ev.key === 'F1') {
      ev.preventDefault();
      if (!shownBox) showAbout(true);
      return;
    }
    if (shownBox) {
      if (ev.key === 'Escape') { ev.preventDefault(); answer(false); }
      if (ev.key === 'Tab') trapTab(ev, els.box);
      return;
    }
    if (aboutOpen) {
      if (ev.key === 'Escape') { ev.preventDefault(); showAbout(false); }
      if (ev.key === 'Tab') trapTab(ev, els.about);
      return;
    }
    if (!dialog) return;
    if (ev.key === 'Escape') {
      ev.preventDefault();
      run((d) => d.escape());
      return;
    }
    if (ev.altKey && !ev.ctrlKey && !ev.metaKey && /^Key[A-Z]$/.test(ev.code)) {
      const tie = layout.ties.find((t) => 'Key' + t.mnemonic.toUpperCase() === ev.code);
      if (!tie) return;
      ev.preventDefault();
      const list = document.getElementById(DOM_IDS[tie.list]);
      if (list.tabIndex >= 0) list.focus();
    }
  }

  function wire() {
    els.lists.forEach((list) => {
      list.addEventListener('click', onListClick);
      list.addEventListener('keydown', onListKey);
    });
    els.update.addEventListener('click', () => run((d) => d.pressUpdate()));
    els.cancel.addEventListener('click', () => run((d) => d.escape()));
    document.getElementById('box-ok').addEventListener('click', () => answer(false));
    document.getElementById('box-no').addEventListener('click', () => answer(false));
    document.getElementById('box-yes').addEventListener('click', () => answer(true));
    document.getElementById('about-idok').addEventListener('click', () => showAbout(false));
    els.aboutItem.addEventListener('click', () => showAbout(true));
    global.BrenlowFiles.wire(els, face);
  }

  // ---------------------------------------------------------------------------
  // The face's API

  const face = {
    // Draws `d` (anything with the WebDialog API) and feeds it the page's
    // events, from now on; `root` is where the dialog goes (#brenlow).
    bind(d, root) {
      if (dialog) throw new Error('the page already draws a dialog');
      dialog = d;
      layout = JSON.parse(d.layout());
      root = root || document.getElementById('brenlow') || el('div', { id: 'brenlow' }, document.body);
      els = global.BrenlowControls.build(root, layout);
      wire();
      if (!face.keysWired) {
        document.addEventListener('keydown', onKey, true);
        // Closing the tab is a way out: while the dialog would ask, the
        // browser asks (in its own words); once the page goes, the ports close.
        global.addEventListener('beforeunload', (ev) => {
          if (dialog && state && state.leavingAsks) {
            ev.preventDefault();
            ev.returnValue = '';
          }
        });
        global.addEventListener('pagehide', () => { if (dialog) dialog.terminate(); });
        face.keysWired = true;
      }
      const m = global.Module;
      if (m) m.brenlowPosted = schedulePump;
      d.open();
      draw();
      els.cancel.focus();  // the template's first tab stop
      timers.devices = setInterval(() => run((x) => x.devicesMayHaveChanged()), layout.deviceRefreshMs);
    },
    // A device came or went (Web MIDI's statechange through webmidi.js).
    devicesChanged() { run((d) => d.devicesMayHaveChanged()); },
    // What a drop does once the dropped files are in the page's file system:
    // one path is worked at (a folder, or a file in its folder, chosen); more
    // than one, all in one folder, is that folder.
    dropPaths(paths) {
      if (!dialog || paths.length === 0) return false;
      let taken = false;
      if (paths.length === 1) {
        run((d) => { taken = d.workAt(paths[0]); });
      } else {
        const folder = paths[0].slice(0, paths[0].lastIndexOf('/'));
        run((d) => { taken = d.workIn(folder, ''); });
      }
      return taken;
    },
    // Works in `folder` (what a pick of a folder or of files ends in).
    workIn(folder, file) {
      let taken = false;
      run((d) => { taken = d.workIn(folder, file || ''); });
      return taken;
    },
    canChangeFolder() { return !!(dialog && state && state.canChangeFolder); },
    state() { return state; },
    onShown: null,
    keysWired: false,
  };

  global.brenlowFace = face;
})(window);
