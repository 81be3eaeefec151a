#!/usr/bin/env node
'use strict';
// The failing-call sweep: for each export, fails each library call the
// export's own code makes (at any depth, on any thread: the shim's
// `under: 'stageglass'`) once in turn, each in a fresh process, then calls
// the export again with nothing failing. Prints, per export, the runs whose
// answer is not one its callers are told to expect, the runs whose later
// answer stays wrong, and the crashes with the library each happened in.
//
//   node tests/shim/sweep.js [--jobs N] [--cap N] [--alloc-cap N] [--only a,b] [--calls x,y] [--verbose]
//
// It takes minutes: it is not a test step. docs/development.md says how to
// read what it prints.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { library } = require('./failcall');
const { root } = require('../../fixtures/isolated');
const { pictureDesktop } = require('../../fixtures/apps-fixture');

const options = (() => {
  const out = {
    jobs: Math.max(1, Math.min(os.availableParallelism?.() ?? os.cpus().length, 12) - 1),
    cap: 40,
    allocCap: 150,
    only: null,
    calls: null,
    verbose: false,
  };
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i++) {
    const value = () => args[++i];
    switch (args[i]) {
      case '--jobs': out.jobs = Number(value()); break;
      case '--cap': out.cap = Number(value()); break;
      case '--alloc-cap': out.allocCap = Number(value()); break;
      case '--only': out.only = value().split(','); break;
      case '--calls': out.calls = value().split(','); break;
      case '--verbose': out.verbose = true; break;
      default: throw new Error(`unknown option ${args[i]}`);
    }
  }
  return out;
})();

// Each call the shim can fail, with the error it fails with: what the
// system answers when it really fails that way.
const failures = {
  malloc: 'ENOMEM', calloc: 'ENOMEM', realloc: 'ENOMEM', mmap: 'ENOMEM',
  open: 'EIO', openat: 'EIO', fopen: 'EIO', read: 'EIO', pread: 'EIO',
  fstat: 'EIO', stat: 'EIO', lstat: 'EIO', fstatat: 'EIO', statx: 'EIO', access: 'EIO',
  opendir: 'EIO', fdopendir: 'EIO', readdir: 'EIO', realpath: 'EIO', ioctl: 'EIO',
  inotify_init: 'EMFILE', inotify_init1: 'EMFILE', inotify_add_watch: 'ENOSPC',
};
const allocation = new Set(['malloc', 'calloc', 'realloc']);

// ---------------------------------------------------------------------------
// What each export is asked, and which answers are allowed once a call fails
// inside it. `source` runs in the child and defines `call()` (the export,
// maybe async) and `shape(value)` (the answer as plain JSON). `allowed(a, b)`
// takes a faulted answer and the answer with nothing failing.

const isError = (answer) => answer !== null && typeof answer === 'object' && 'thrown' in answer;
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const sameOr = (...forms) => (a, b) => same(a, b) || forms.some((form) => form(a, b));
const anError = (a) => isError(a);

function scenarios(fixture) {
  const lookups = `
    const folder = ${JSON.stringify(fixture.folder)};
    const stat = require('node:fs').statSync(folder, { bigint: true });
    const identity = { volume: sg.volumeUuidOf(folder), ino: String(stat.ino), born: String(stat.birthtimeNs / 1_000_000_000n) };
    const gone = { ...identity, ino: String(stat.ino + 1000000n) };
    // A volume text too long to be kept in place: its copy is an
    // allocation of its own.
    const unknownVolume = { volume: 'ab'.repeat(16), ino: '1', born: '1' };
    const folders = [identity, gone, { volume: 'x' }, unknownVolume];
  `;
  return [
    {
      name: 'volumeUuidOf',
      source: `const call = () => sg.volumeUuidOf(${JSON.stringify(fixture.folder)}); const shape = (v) => v;`,
      allowed: sameOr(anError),
    },
    {
      name: 'folderStandingsBySecond',
      source: `${lookups} const call = () => sg.folderStandingsBySecond(folders); const shape = (v) => v;`,
      // Each answer as it is, or "unknown".
      allowed: sameOr(anError, (a, b) => Array.isArray(a) && a.length === b.length &&
        a.every((x, i) => x === b[i] || x === 'unknown')),
    },
    {
      name: 'folderLocationsBySecond',
      source: `${lookups} const call = () => sg.folderLocationsBySecond(folders); const shape = (v) => v;`,
      allowed: sameOr(anError, (a, b) => Array.isArray(a) && a.length === b.length &&
        a.every((x, i) => same(x, b[i]) || same(x, { standing: 'unknown' }))),
    },
    {
      name: 'imageApps',
      env: fixture.apps.env,
      source: `
        const crypto = require('node:crypto');
        const call = () => sg.imageApps();
        const shape = (apps) => apps.map((app) => ({ name: app.name, path: app.path,
          ...(app.icon && { icon: crypto.createHash('sha256').update(app.icon).digest('hex').slice(0, 12) }) }));
      `,
      // The same applications in the same order; any of them without its icon.
      allowed: sameOr(anError, (a, b) => Array.isArray(a) && a.length === b.length &&
        a.every((app, i) => app.name === b[i].name && app.path === b[i].path && (app.icon === undefined || app.icon === b[i].icon))),
    },
    {
      name: 'forcedPreferences',
      source: `
        kit.setManagedPreferencesFolder(${JSON.stringify(fixture.managed)});
        const call = () => sg.forcedPreferences('org.example.app', ['A', 'B', 'C']);
        const shape = (v) => v;
      `,
      kit: true,
      // It never throws; a call that cannot say what is forced answers null.
      allowed: sameOr((a) => a === null),
    },
    {
      name: 'keysTyping',
      env: { XKB_DEFAULT_LAYOUT: 'us', XKB_DEFAULT_VARIANT: '', XKB_DEFAULT_MODEL: 'pc105' },
      source: `const call = () => [sg.keysTyping('a', 'fr'), sg.keysTyping('z'), sg.keysTyping('q', 'de')]; const shape = (v) => v;`,
      // A call that cannot read the layouts answers null.
      allowed: sameOr(anError, (a, b) => Array.isArray(a) && a.every((x, i) => same(x, b[i]) || x === null)),
    },
    {
      name: 'menuKeys',
      kit: true,
      source: `
        kit.setMainMenu([{ title: 'App', submenu: [{ title: 'Quit', key: 'q', modifiers: 1 << 20 },
          { title: 'More', submenu: [{ title: 'Zoom', key: 'z', modifiers: (1 << 20) | (1 << 17) }] }] }]);
        const call = () => sg.menuKeys();
        const shape = (v) => v;
      `,
      allowed: sameOr(anError),
    },
    {
      name: 'renameNoReplace',
      source: `
        const fs = require('node:fs');
        const base = ${JSON.stringify(fixture.scratch)} + '/' + process.pid;
        fs.mkdirSync(base, { recursive: true });
        let n = 0;
        const call = async () => {
          const from = base + '/a' + (++n);
          const to = base + '/b' + n;
          fs.writeFileSync(from, 'x');
          try {
            return await sg.renameNoReplace(from, to);
          } finally {
            // Nothing half done: exactly one of the two names is there.
            if (fs.existsSync(from) === fs.existsSync(to)) throw new Error('both or neither name after the call');
          }
        };
        const shape = (v) => v ?? null;
        process.on('exit', () => fs.rmSync(base, { recursive: true, force: true }));
      `,
      allowed: sameOr(anError),
    },
    {
      name: 'dataless',
      source: `const call = () => sg.dataless(${JSON.stringify(fixture.folder)}); const shape = (v) => v;`,
      allowed: sameOr(anError),
    },
    {
      name: 'requestDownload',
      source: `const call = () => sg.requestDownload(${JSON.stringify(fixture.folder)}); const shape = (v) => v;`,
      allowed: sameOr(anError),
    },
    {
      name: 'presentationOptions',
      source: `const call = () => sg.presentationOptions(1 << 2); const shape = (v) => v ?? null;`,
      allowed: sameOr(anError),
    },
    {
      // A player made and closed on the desktop model: its view is made,
      // registered, retired and let go.
      name: 'create',
      kit: true,
      env: { STAGEGLASS_WEB_ENGINE: 'model' },
      source: `
        kit.setBundleIdentifier('org.example.sweep');
        const win = kit.openWindow({ width: 400, height: 300 });
        // A close that failed leaves its player open, as it should: the
        // next call closes it first, so that only a view nothing can close
        // any more counts against it.
        const open = [];
        const call = () => {
          while (open.length > 0) {
            open[open.length - 1].close();
            open.pop();
          }
          const player = sg.create(win.handle, '<p>x</p>', [0, 0, 10, 10], () => {}, false, '{"plain":{},"primary":{}}', '');
          open.push(player);
          player.close();
          open.pop();
          return 'closed';
        };
        // Counted once the shim is disarmed: the test kit's own calls are
        // not what is swept.
        const shape = (v) => ({ v, views: kit.webViews().length });
      `,
      allowed: sameOr(anError),
    },
  ].filter((s) => !options.only || options.only.includes(s.name));
}

// ---------------------------------------------------------------------------
// One child.

function childSource(scenario, rules) {
  return `
    ${scenario.kit ? "const kit = require('stageglass/testkit');" : ''}
    const sg = require('stageglass');
    const { armed } = require(process.env.FAILCALL_HELPER);
    ${scenario.source}
    const answer = (outcome) => outcome.error
      ? { thrown: { name: outcome.error.name, message: outcome.error.message, code: outcome.error.code ?? null } }
      : shape(outcome.value);
    const plainly = async () => { try { return { value: await call() }; } catch (error) { return { error }; } };
    (async () => {
      const first = await armed(${JSON.stringify(rules)}, call);
      const after = await plainly();
      process.stdout.write(JSON.stringify({ first: answer(first), hits: first.hits, counted: first.counted,
        after: answer(after) }) + '\\n');
    })().catch((error) => { process.stdout.write(JSON.stringify({ broken: String(error && error.stack) }) + '\\n'); });
  `;
}

function runChild(scenario, rules, folder, timeoutMs) {
  const control = path.join(folder, 'control');
  const crash = path.join(folder, 'crash');
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(process.execPath, ['-e', childSource(scenario, rules)], {
      cwd: root,
      env: {
        ...process.env,
        ...(scenario.env ?? {}),
        LD_PRELOAD: [process.env.LD_PRELOAD, library].filter(Boolean).join(':'),
        FAILCALL_CONTROL: control,
        FAILCALL_CRASH: crash,
        FAILCALL_HELPER: require.resolve('./failcall'),
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr = (stderr + chunk).slice(-8000); });
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; child.kill('SIGKILL'); }, timeoutMs);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      let json;
      try {
        json = JSON.parse(stdout.trim().split('\n').pop());
      } catch {
        json = undefined;
      }
      const crashText = fs.existsSync(crash) ? fs.readFileSync(crash, 'utf8') : '';
      const whereText = fs.existsSync(`${control}.where`) ? fs.readFileSync(`${control}.where`, 'utf8') : '';
      fs.rmSync(folder, { recursive: true, force: true });
      resolve({ status, signal, stderr, json, crashText, whereText, timedOut, ms: Date.now() - started });
    });
  });
}

// The addon's own libraries.
const addonLibrary = /^(stageglass|libstageglass)/;

// The library of a frame the shim noted ("<library>+0x<offset> <symbol>").
const fileOf = (frame) => frame.replace(/\+0x[0-9a-f]+( .*)?$/, '');

// Where a crash happened: the first library on its stack that is not the C
// or C++ runtime, the unwinder or the shim, and the last line it printed.
const runtimeLibraries = /\/(libc\.so|libstdc\+\+|libgcc_s|libfailcall|ld-linux)/;
function crashPlace(outcome) {
  const frames = outcome.crashText.split('\n').filter((l) => l.startsWith('frame ') || l.startsWith('at '))
    .map((l) => l.replace(/^(frame|at) /, ''));
  const own = frames.find((f) => !runtimeLibraries.test(fileOf(f))) ?? frames[0] ?? '?';
  const lib = path.basename(fileOf(own));
  const libs = [...new Set(frames.map((f) => path.basename(fileOf(f))))].slice(0, 8);
  const lines = outcome.stderr.split('\n').map((l) => l.trim()).filter(Boolean);
  const message = lines.find((l) => /FATAL|Assertion|CHECK|terminate|ERROR|failed|Abort/i.test(l)) ??
    lines.filter((l) => !/^(#|\d+:|----|at |\[|node:|Node\.js|Thrown at|\^)/.test(l)).slice(-1)[0] ?? '';
  // The frame it stopped in, as "<library>+0x<offset> <symbol>", for
  // addr2line or a debugger.
  const at = own === '?' ? '?' : `${lib}${own.slice(fileOf(own).length)}`.trim();
  return { lib, libs, at, message: message.slice(0, 160), how: outcome.timedOut ? 'timeout' : outcome.signal ?? `exit ${outcome.status}` };
}

// The library whose code the failed call was made from (the shim notes the
// stack of each call it fails).
function failedIn(outcome) {
  const libs = outcome.whereText.split('\n\n')[0].split('\n').filter(Boolean).map(fileOf);
  const own = libs.find((l) => !runtimeLibraries.test(l)) ?? libs[0] ?? '?';
  return path.basename(own);
}

// How an answer differs from the one with nothing failing: for two lists,
// the places where they differ (what was answered there, then what is
// answered with nothing failing), else the answer itself.
function difference(answer, baseline) {
  const text = (value) => (value === undefined ? 'nothing' : JSON.stringify(value));
  if (!Array.isArray(answer) || !Array.isArray(baseline)) return text(answer).slice(0, 300);
  const places = [];
  for (let i = 0; i < Math.max(answer.length, baseline.length); i++) {
    if (!same(answer[i], baseline[i])) places.push(`[${i}] ${text(answer[i])} for ${text(baseline[i])}`);
  }
  return places.join('; ').slice(0, 600);
}

// ---------------------------------------------------------------------------

function evenly(count, cap) {
  if (count <= cap) return Array.from({ length: count }, (_, i) => i + 1);
  const picks = new Set();
  for (let i = 0; i < cap; i++) picks.add(1 + Math.floor((i * count) / cap));
  return [...picks];
}

async function pool(tasks, jobs, onDone) {
  let next = 0;
  const workers = Array.from({ length: Math.min(jobs, tasks.length) }, async () => {
    while (next < tasks.length) {
      const task = tasks[next++];
      onDone(task, await task.run());
    }
  });
  await Promise.all(workers);
}

function makeFixture(base) {
  const folder = path.join(base, 'folder');
  fs.mkdirSync(folder);
  const managed = path.join(base, 'managed');
  const domain = path.join(managed, 'org.example.app');
  fs.mkdirSync(domain, { recursive: true, mode: 0o755 });
  fs.chmodSync(managed, 0o755);
  fs.chmodSync(domain, 0o755);
  fs.writeFileSync(path.join(domain, 'a.json'), JSON.stringify({ A: true, B: 'one', nested: { deep: [1, 2, 3] } }), { mode: 0o644 });
  fs.writeFileSync(path.join(domain, 'b.json'), JSON.stringify({ B: 2, list: [1, { x: 1 }] }), { mode: 0o644 });
  const scratch = path.join(base, 'scratch');
  fs.mkdirSync(scratch);
  const { desktop } = pictureDesktop();
  return { folder, managed, scratch, apps: desktop };
}

async function main() {
  if (!fs.existsSync(library)) throw new Error(`needs the failing-call shim: npm run build makes ${library}`);
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'sg-sweep-'));
  const fixture = makeFixture(base);
  let runFolders = 0;
  const folderFor = () => fs.mkdtempSync(path.join(base, `run${++runFolders}-`));
  const calls = Object.keys(failures).filter((c) => !options.calls || options.calls.includes(c));
  const all = scenarios(fixture);
  const started = Date.now();
  const report = [];

  // Counting runs: what each export answers with nothing failing, how long
  // it takes, and how many of each call its own code makes.
  const counting = await Promise.all(all.map(async (scenario) => {
    const rules = calls.map((call) => ({ call, nth: 1, errno: 0, times: 0, under: 'stageglass' }));
    const outcome = await runChild(scenario, rules, folderFor(), 120_000);
    if (!outcome.json || outcome.json.broken || !same(outcome.json.first, outcome.json.after)) {
      throw new Error(`${scenario.name}: the counting run did not answer alike twice: ${outcome.stderr.slice(-2000)} ${JSON.stringify(outcome.json)}`);
    }
    return { scenario, baseline: outcome.json.first, counts: Object.fromEntries(calls.map((c, i) => [c, outcome.json.counted[i]])), ms: outcome.ms };
  }));

  const tasks = [];
  for (const { scenario, baseline, counts, ms } of counting) {
    const entry = { name: scenario.name, baseline, counts, runs: 0, reached: 0, wrong: [], lasting: [], crashes: [] };
    report.push(entry);
    // Scaled by this export's own pace here, never a fixed wait.
    const timeoutMs = Math.max(30 * ms, 20_000);
    for (const call of calls) {
      const cap = allocation.has(call) ? options.allocCap : options.cap;
      for (const nth of evenly(counts[call], cap)) {
        const rules = [{ call, nth, errno: failures[call], under: 'stageglass' }];
        tasks.push({ entry, scenario, call, nth, run: () => runChild(scenario, rules, folderFor(), timeoutMs) });
      }
    }
  }
  let done = 0;
  await pool(tasks, options.jobs, (task, outcome) => {
    const { entry, scenario, call, nth } = task;
    entry.runs++;
    done++;
    if (options.verbose || done % 200 === 0) process.stderr.write(`sweep: ${done}/${tasks.length}\n`);
    const label = `${call} #${nth} ${failures[call]} (failed in ${failedIn(outcome)})`;
    if (!outcome.json || outcome.signal || outcome.timedOut) {
      entry.reached++;
      const place = crashPlace(outcome);
      // A crash that follows a failure the addon's own code met is the
      // addon's, wherever the process then stopped.
      const where = failedIn(outcome);
      const owner = addonLibrary.test(where) && where !== place.lib ? `${place.lib} after ${where}` : place.lib;
      entry.crashes.push({ label, ...place, owner });
      return;
    }
    if (outcome.json.broken) {
      entry.reached++;
      entry.wrong.push({ label, where: failedIn(outcome), answer: outcome.json.broken.split('\n')[0] });
      return;
    }
    if (!outcome.json.hits[0]) return; // this run's code made fewer such calls
    entry.reached++;
    const { first, after } = outcome.json;
    const where = failedIn(outcome);
    if (!scenario.allowed(first, entry.baseline)) entry.wrong.push({ label, where, answer: difference(first, entry.baseline) });
    if (!same(after, entry.baseline)) entry.lasting.push({ label, where, answer: difference(after, entry.baseline) });
  });

  // The table, then each finding.
  const byLibrary = (list, key) => Object.entries(list.reduce((m, c) => ({ ...m, [c[key]]: (m[c[key]] ?? 0) + 1 }), {}))
    .map(([lib, n]) => `${lib} ${n}`).join(', ');
  const rows = report.map((e) => ({
    export: e.name, runs: e.runs, reached: e.reached, wrong: e.wrong.length, lasting: e.lasting.length,
    crashes: e.crashes.length,
    'wrong or lasting, by the library whose call failed': byLibrary([...new Map([...e.wrong, ...e.lasting].map((w) => [w.label, w])).values()], 'where'),
    'crashes by library': byLibrary(e.crashes, 'owner'),
  }));
  const totals = rows.reduce((t, r) => ({
    runs: t.runs + r.runs, reached: t.reached + r.reached, wrong: t.wrong + r.wrong, lasting: t.lasting + r.lasting,
    crashes: t.crashes + r.crashes,
  }), { runs: 0, reached: 0, wrong: 0, lasting: 0, crashes: 0 });
  const columns = ['export', 'runs', 'reached', 'wrong', 'lasting', 'crashes', 'wrong or lasting, by the library whose call failed', 'crashes by library'];
  const widths = columns.map((c) => Math.max(c.length, ...rows.map((r) => String(r[c]).length)));
  const line = (r) => `| ${columns.map((c, i) => String(r[c] ?? '').padEnd(widths[i])).join(' | ')} |`;
  console.log(line(Object.fromEntries(columns.map((c) => [c, c]))));
  console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
  for (const r of rows) console.log(line(r));
  console.log(line({ export: 'all', ...totals }));
  console.log(`\n${tasks.length} runs in ${Math.round((Date.now() - started) / 1000)} s, ${options.jobs} at a time`);
  for (const e of report) {
    if (!e.wrong.length && !e.lasting.length && !e.crashes.length) continue;
    console.log(`\n${e.name} (answer with nothing failing: ${JSON.stringify(e.baseline).slice(0, 200)})`);
    for (const w of e.wrong) console.log(`  wrong    ${w.label}: ${w.answer}`);
    for (const w of e.lasting) console.log(`  lasting  ${w.label}: ${w.answer}`);
    for (const c of e.crashes) console.log(`  crash    ${c.label}: ${c.how} at ${c.at} [${c.libs.join(' < ')}] ${c.message}`);
  }
  fixture.apps.remove();
  fs.rmSync(base, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error.stack);
  process.exit(1);
});
