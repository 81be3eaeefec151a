'use strict';
// imageApps when the system calls it makes fail: a read cut short is tried
// again, and a theme that cannot be read gives the same icon-less answer
// every time, never a lesser icon from further down the themes, and is read
// again once it can be.
const test = require('node:test');
const assert = require('node:assert/strict');
const { shim, allocations, runUnderShim } = require('../shim/failcall');
const fs = require('node:fs');
const path = require('node:path');
const { pictureDesktop, readPng, colours } = require('../../fixtures/apps-fixture');

// Runs imageApps in a child under the shim: `calls` armed calls with `rules`,
// then one disarmed. Prints, per call, each app's name and the colour at the
// centre of its icon (null: none), and the rules' hit counts and counts of
// the calls they matched.
function script(rules, calls) {
  return `
    const sg = require('stageglass');
    const { armed } = require(process.env.FAILCALL_HELPER);
    const { readPng } = require(${JSON.stringify(require.resolve('../../fixtures/apps-fixture'))});
    const colours = (apps) => apps.map((app) => [app.name, app.icon ? readPng(app.icon).pixel(16, 16) : null]);
    (async () => {
      const answers = [];
      let hits = ${JSON.stringify(rules.map(() => 0))};
      let counted = hits;
      for (let i = 0; i < ${calls}; i++) {
        const outcome = await armed(${JSON.stringify(rules)}, () => sg.imageApps());
        if (outcome.error) throw outcome.error;
        answers.push(colours(outcome.value));
        hits = hits.map((count, rule) => count + outcome.hits[rule]);
        counted = counted.map((count, rule) => count + outcome.counted[rule]);
      }
      const after = colours(await sg.imageApps());
      console.log(JSON.stringify({ answers, after, hits, counted }));
    })().catch((error) => console.log(JSON.stringify({ error: error.message })));
  `;
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

function colourOf(answer, name) {
  const found = answer.find(([candidate]) => candidate === name);
  assert.ok(found, `${name} is listed`);
  return found[1];
}

test('a read of an icon that the system asks to retry is retried', async (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  for (const errno of ['EINTR', 'EAGAIN']) {
    await t.test(errno, (tt) => {
      const { desktop } = pictureDesktop();
      tt.after(() => desktop.remove());
      const { json, stderr } = runUnderShim(script([{ call: 'read', nth: 1, errno, path: 'Fixture/32x32/apps/zeta.png' }], 1), { env: desktop.env });
      assert.ok(json && !json.error, json?.error ?? stderr);
      assert.deepEqual(json.hits, [1], 'the read failed once');
      assert.deepEqual(colourOf(json.answers[0], 'Zeta Paint'), colours.red);
    });
  }
});

test('a theme that cannot be read gives the same icon-less answer every time, and is read again once it can be', async (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  const cases = [
    {
      title: 'a candidate icon cannot be looked at',
      rule: { call: 'stat', nth: 1, errno: 'EIO', times: 0, path: 'Fixture/32x32/apps/zeta' },
      iconless: ['Zeta Paint'],
    },
    {
      title: "the user's theme description cannot be opened",
      rule: { call: 'openat', nth: 1, errno: 'EIO', times: 0, path: 'Fixture/index.theme' },
      // Every icon looked up by name starts in the user's theme.
      iconless: ['Zeta Paint', 'alpha draw', 'Beta Sketch', 'Brush', 'Paint 2', 'Paint 10'],
    },
    {
      title: "the user's theme description cannot be read",
      rule: { call: 'read', nth: 1, errno: 'EIO', times: 0, path: 'Fixture/index.theme' },
      iconless: ['Zeta Paint', 'alpha draw', 'Beta Sketch', 'Brush', 'Paint 2', 'Paint 10'],
    },
    {
      // The theme it names is not known: another source's could be a lesser one.
      title: "the user's GTK settings, which name the theme, cannot be read",
      rule: { call: 'read', nth: 1, errno: 'EIO', times: 0, path: 'config-home/gtk-3.0/settings.ini' },
      iconless: ['Zeta Paint', 'alpha draw', 'Beta Sketch', 'Brush', 'Paint 2', 'Paint 10'],
    },
  ];
  for (const c of cases) {
    await t.test(c.title, (tt) => {
      const { desktop, expected } = pictureDesktop();
      tt.after(() => desktop.remove());
      const { json, stderr } = runUnderShim(script([c.rule], 2), { env: desktop.env });
      assert.ok(json && !json.error, json?.error ?? stderr);
      assert.ok(json.hits[0] >= 2, `the rule failed calls in both answers (${json.hits[0]})`);
      const [first, second] = json.answers;
      assert.deepEqual(second, first, 'the same answer both times');
      assert.deepEqual(first.map(([name]) => name), expected.map((app) => app.name));
      for (const { name, colour } of expected) {
        const wanted = c.iconless.includes(name) ? null : colour;
        assert.deepEqual(colourOf(first, name), wanted, `${name} while failing`);
        assert.deepEqual(colourOf(json.after, name), colour, `${name} once the theme can be read`);
      }
    });
  }
});

test('a folder read error while the applications folders are walked is not the end of the folder', (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  // Two loops, which GIO's own scan would never leave, behind a first read
  // of the folder that fails: read again, the folder shows them, and the
  // call rejects instead of handing the folders to GIO.
  const { desktop } = pictureDesktop();
  t.after(() => desktop.remove());
  const folder = path.join(desktop.dataDir, 'applications');
  fs.symlinkSync('.', path.join(folder, 'loop'));
  fs.symlinkSync('../applications', path.join(folder, 'back'));
  const rule = { call: 'readdir', nth: 1, errno: 'EIO', path: 'data-dir/applications' };
  const { json, stderr, signal } = runUnderShim(`
    const sg = require('stageglass');
    const { armed } = require(process.env.FAILCALL_HELPER);
    armed(${JSON.stringify([rule])}, () => sg.imageApps()).then(
      (outcome) => console.log(JSON.stringify({ rejected: outcome.error?.message ?? null, hits: outcome.hits })));
  `, { env: desktop.env });
  assert.equal(signal, null, `the call settled (${stderr})`);
  assert.ok(json, stderr);
  assert.deepEqual(json, { rejected: 'The apps for pictures were not read', hits: [1] });
});

test('a desktop entry that cannot be looked at fails the call rather than leaving the application out', async (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  for (const errno of ['EIO', 'ENOMEM']) {
    await t.test(errno, (tt) => {
      const { desktop, expected } = pictureDesktop();
      tt.after(() => desktop.remove());
      const { json, stderr } = runUnderShim(`
        const sg = require('stageglass');
        const { armed } = require(process.env.FAILCALL_HELPER);
        (async () => {
          // Every look at the one entry fails, the addon's and GIO's alike.
          const faulted = await armed([{ call: 'stat', nth: 1, errno: '${errno}', times: 0, path: 'applications/org.example.Zeta.desktop' }],
            () => sg.imageApps());
          const after = await sg.imageApps();
          console.log(JSON.stringify({ names: faulted.value ? faulted.value.map((app) => app.name) : null,
            error: faulted.error && faulted.error.message, hits: faulted.hits, after: after.map((app) => app.name) }));
        })();
      `, { env: desktop.env });
      assert.ok(json, stderr);
      assert.ok(json.hits[0] >= 1, 'the entry could not be looked at');
      assert.deepEqual({ names: json.names, error: json.error }, { names: null, error: 'The apps for pictures were not read' });
      assert.deepEqual(json.after, expected.map((app) => app.name), 'the next call lists every application');
    });
  }
});

test('a folder GIO could not watch keeps its first listing for the process, while the folders it watches show changes', async (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  const cases = [
    {
      // The user's limit of inotify watches reached when GIO first reads the
      // system's applications folder: GIO never tries to watch it again.
      title: 'a watch cannot be added',
      rule: { call: 'inotify_add_watch', nth: 1, errno: 'ENOSPC', times: 0, path: 'data-dir/applications' },
      seen: ['Late Home Paint'],
      unseen: ['Late System Paint'],
    },
    {
      title: 'inotify cannot be started',
      rule: { call: 'inotify_init1', nth: 1, errno: 'EMFILE', times: 0 },
      seen: ['Late Home Paint', 'Late System Paint'],
      unseen: [],
    },
  ];
  for (const c of cases) {
    await t.test(c.title, (tt) => {
      const { desktop, expected } = pictureDesktop();
      tt.after(() => desktop.remove());
      desktop.settle();
      const late = (place, id, name) => ({
        entry: path.join(desktop.data(place), 'applications', `${id}.desktop`),
        cache: path.join(desktop.data(place), 'applications', 'mimeinfo.cache'),
        text: `[Desktop Entry]\nType=Application\nName=${name}\nExec=true %f\nCategories=Graphics;\nMimeType=image/png;\n`,
        id,
      });
      const additions = [late('system', 'late-system', 'Late System Paint'), late('home', 'late-home', 'Late Home Paint')];
      const { json, stderr } = runUnderShim(`
        const sg = require('stageglass');
        const fs = require('node:fs');
        const { armed } = require(process.env.FAILCALL_HELPER);
        const names = (apps) => apps.map((app) => app.name);
        const seen = ${JSON.stringify(c.seen)};
        (async () => {
          const started = Date.now();
          const first = await armed(${JSON.stringify([c.rule])}, () => sg.imageApps());
          const pace = Date.now() - started;
          for (const { entry, cache, text, id } of ${JSON.stringify(additions)}) {
            fs.writeFileSync(entry, text);
            fs.writeFileSync(cache, fs.readFileSync(cache, 'utf8').replace('image/png=', 'image/png=' + id + '.desktop;'));
          }
          // The changes GIO learns of show once it has; by then the others
          // would have too.
          const limit = Date.now() + Math.max(100 * pace, 30000);
          let later;
          do {
            await new Promise((resolve) => setTimeout(resolve, 100));
            later = names(await sg.imageApps());
          } while (!seen.every((name) => later.includes(name)) && Date.now() < limit);
          console.log(JSON.stringify({ first: names(first.value), hits: first.hits, later }));
        })();
      `, { env: desktop.env });
      assert.ok(json, stderr);
      assert.ok(json.hits[0] >= 1, 'the call failed');
      assert.deepEqual(json.first, expected.map((app) => app.name), 'the first listing is whole');
      for (const name of c.seen) assert.ok(json.later.includes(name), `${name} shows (${json.later})`);
      for (const name of c.unseen) assert.ok(!json.later.includes(name), `${name} is not read again in that process`);
      const fresh = runUnderShim(`
        require('stageglass').imageApps().then((apps) => console.log(JSON.stringify(apps.map((app) => app.name))));
      `, { env: desktop.env });
      assert.ok(fresh.json, fresh.stderr);
      for (const { text } of additions) {
        const name = text.match(/Name=(.*)/)[1];
        assert.ok(fresh.json.includes(name), `a new process lists ${name}`);
      }
    });
  }
});

test('an icon memory ran out for while it was made is made again by the next call', (t) => {
  if (!allocations.ready) return t.skip(allocations.reason);
  // The PNG library's allocations, while pictures are decoded and icons
  // encoded, fail one at a time, each in a process of its own (icons made
  // are kept for the process); the pictures are settled, so an icon made,
  // or a failure if it were kept, would be kept.
  const { desktop, expected } = pictureDesktop();
  t.after(() => desktop.remove());
  desktop.settle();
  const rule = { call: 'malloc', nth: 1, errno: 0, times: 0, under: 'libpng' };
  const counting = runUnderShim(script([rule], 1), { env: desktop.env });
  assert.ok(counting.json && !counting.json.error, counting.json?.error ?? counting.stderr);
  const count = counting.json.counted[0];
  assert.ok(count > 4, `the PNG library allocates while icons are made (${count})`);
  const wanted = expected.map(({ name, colour }) => [name, colour]);
  let iconless = 0;
  const runs = 12;
  for (let i = 1; i <= runs; i++) {
    const nth = Math.ceil((i * count) / (runs + 1));
    const { json, stderr, signal } = runUnderShim(script([{ ...rule, nth, errno: 'ENOMEM' }], 1), { env: desktop.env });
    // GLib ends the process when it cannot allocate: its allocator when
    // gdk-pixbuf's error message cannot be made, its thread support when a
    // lock or a thread's own data cannot be set up on one of the threads that
    // make the pictures. Its own crash, which leaves nothing to compare.
    if (signal === 'SIGTRAP' && /GLib-ERROR/.test(stderr)) continue;
    if (signal === 'SIGABRT' && /GLib \(gthread-posix\.c\): Unexpected error from C library during 'malloc'/.test(stderr)) continue;
    assert.ok(json && !json.error, json?.error ?? stderr);
    // A call may make an allocation or two fewer than the counting one.
    if (json.hits[0] === 0) continue;
    const [first] = json.answers;
    assert.deepEqual(first.map(([name]) => name), expected.map((app) => app.name), `allocation ${nth}: every application is listed`);
    first.forEach(([name, colour], k) => assert.ok(colour === null || same(colour, wanted[k][1]), `allocation ${nth}: ${name}'s icon`));
    if (!same(first, wanted)) iconless++;
    assert.deepEqual(json.after, wanted, `allocation ${nth}: the next call makes every icon`);
  }
  assert.ok(iconless >= 1, 'some failure cost an icon');
});

test('a theme folder whose listing fails is looked at file by file, with the same icons', async (t) => {
  if (!shim.ready) return t.skip(shim.reason);
  // The fixture's folders are small beside the names a call looks for, so
  // each is listed; a listing cut short must not be taken for the folder.
  for (const [title, rule] of [
    ['readdir fails midway', { call: 'readdir', nth: 1, errno: 'EIO', times: 0, path: 'Fixture/32x32/apps' }],
    ['the folder cannot be opened for listing', { call: 'opendir', nth: 1, errno: 'EMFILE', times: 0, path: 'hicolor/48x48/apps' }],
  ]) {
    await t.test(title, (tt) => {
      const { desktop, expected } = pictureDesktop();
      tt.after(() => desktop.remove());
      const { json, stderr } = runUnderShim(script([rule], 1), { env: desktop.env });
      assert.ok(json && !json.error, json?.error ?? stderr);
      assert.ok(json.hits[0] >= 1, `the listing failed (${json.hits[0]})`);
      for (const { name, colour } of expected) assert.deepEqual(colourOf(json.answers[0], name), colour, name);
    });
  }
});
