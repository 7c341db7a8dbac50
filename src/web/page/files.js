// The files the page works on. A page has no working folder: what the user
// picks (a folder, or files) or drops is copied, as the browser hands it,
// into a fresh folder of the module's in-memory file system, and the dialog
// works in that folder. The check reads those bytes, and the bytes it passed
// are the ones sent. A file changed on disk afterwards is not seen until it
// is picked again.
(function (global) {
  'use strict';

  let picks = 0;

  // Only a folder's "*.hex" files are copied (matched without regard to case,
  // as the dialog's list matches them): the dialog would offer nothing else,
  // and a folder may hold much else.
  function maybeHex(name) { return name.length > 4 && name.slice(-4).toLowerCase() === '.hex'; }

  function fs() { return global.Module.FS; }

  function freshFolder(sub) {
    picks += 1;
    let path = '';
    for (const part of ['picks', String(picks)].concat(sub ? [sub] : [])) {
      path += '/' + part;
      try { fs().mkdir(path); } catch (e) { if (!fs().analyzePath(path).exists) throw e; }
    }
    return path;
  }

  // A folder the dialog did not take goes again, with the files written into it.
  function removeFolder(folder, paths, sub) {
    for (const path of paths) fs().unlink(path);
    fs().rmdir(folder);
    if (sub) fs().rmdir(folder.slice(0, folder.lastIndexOf('/')));
  }

  async function write(folder, files) {
    const paths = [];
    for (const file of files) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const path = folder + '/' + file.name;
      fs().writeFile(path, bytes);
      paths.push(path);
    }
    return paths;
  }

  // Copies `files` into a fresh folder (named `sub` inside it, for a folder
  // the user picked), then lets `take` hand it to the dialog; a folder the
  // dialog does not take now goes again.
  let copying = Promise.resolve();
  // The page's drops are hooked up once; they go to the face bound last.
  let dropsWired = false;
  let current = null;

  function copyThen(files, sub, take) {
    const copy = (async () => {
      const folder = freshFolder(sub);
      const paths = await write(folder, files);
      if (!take(folder, paths)) removeFolder(folder, paths, sub);
    })();
    copying = copying.then(() => copy, () => copy);
    return copy;
  }

  async function directoryFiles(dir) {
    const files = [];
    for await (const [name, handle] of dir.entries()) {
      if (handle.kind === 'file' && maybeHex(name)) files.push(await handle.getFile());
    }
    return files;
  }

  function entryFiles(dirEntry) {
    return new Promise((resolve, reject) => {
      const reader = dirEntry.createReader();
      const entries = [];
      const more = () => reader.readEntries((batch) => {
        if (batch.length === 0) {
          const files = entries.filter((e) => e.isFile && maybeHex(e.name));
          Promise.all(files.map((e) => new Promise((ok, no) => e.file(ok, no)))).then(resolve, reject);
          return;
        }
        entries.push(...batch);
        more();
      }, reject);
      more();
    });
  }

  function wire(els, face) {
    const filesInput = document.createElement('input');
    filesInput.type = 'file';
    filesInput.multiple = true;
    filesInput.hidden = true;
    filesInput.id = 'files-input';
    const folderInput = document.createElement('input');
    folderInput.type = 'file';
    folderInput.webkitdirectory = true;
    folderInput.hidden = true;
    folderInput.id = 'folder-input';
    els.root.append(filesInput, folderInput);

    const workIn = (file) => (folder) => face.workIn(folder, file);

    els.chooseFolder.addEventListener('click', async () => {
      if (!face.canChangeFolder()) return;
      if (!global.showDirectoryPicker) { folderInput.click(); return; }
      let dir;
      try {
        dir = await global.showDirectoryPicker({ mode: 'read' });
      } catch (e) {
        return;  // the user closed the picker
      }
      await copyThen(await directoryFiles(dir), dir.name, workIn(''));
    });
    folderInput.addEventListener('change', async () => {
      // Only the folder's own files, not those of its folders.
      const files = Array.from(folderInput.files).filter((f) =>
        f.webkitRelativePath.split('/').length === 2 && maybeHex(f.name));
      const name = folderInput.files.length ? folderInput.files[0].webkitRelativePath.split('/')[0] : '';
      folderInput.value = '';
      await copyThen(files, name, workIn(''));
    });

    els.chooseFiles.addEventListener('click', () => { if (face.canChangeFolder()) filesInput.click(); });
    filesInput.addEventListener('change', async () => {
      const files = Array.from(filesInput.files);
      filesInput.value = '';
      if (files.length === 0) return;
      await copyThen(files, null, workIn(files.length === 1 ? files[0].name : ''));
    });

    current = face;
    if (dropsWired) return;
    dropsWired = true;
    document.addEventListener('dragover', (ev) => {
      ev.preventDefault();
      ev.dataTransfer.dropEffect = current.canChangeFolder() ? 'copy' : 'none';
    });
    document.addEventListener('drop', async (ev) => {
      ev.preventDefault();
      const items = Array.from(ev.dataTransfer.items || []).filter((i) => i.kind === 'file');
      const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
      if (entries.length === 1 && entries[0] && entries[0].isDirectory) {
        const files = await entryFiles(entries[0]);
        await copyThen(files, entries[0].name, (folder) => current.dropPaths([folder]));
        return;
      }
      const files = Array.from(ev.dataTransfer.files || []);
      if (files.length) await copyThen(files, null, (folder, paths) => current.dropPaths(paths));
    });
  }

  // wire(els, face) hooks the controls and the drops up; settled() resolves
  // once the copies started so far have been handed to the dialog.
  global.BrenlowFiles = { wire, settled: () => copying.then(() => {}, () => {}) };
})(window);
