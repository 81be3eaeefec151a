'use strict';
// keysTyping per call on warm layouts, with the translations each call makes
// against the bound of 206, a real layout against a table layout of the same
// translations; and menuKeys over a main menu of 1,000 items against
// JSON.parse building the same records. Prints times and ratios; never fails.
//
//   node bench/keyboard.js [calls]
const kit = require('stageglass/testkit');
const { keysTyping, menuKeys } = require('stageglass');
const report = require('./report');

const calls = Number(process.argv[2] ?? 20000);
const BOUND = 206;

function perCall(run, n) {
  run(); // warm: the layout is compiled and cached, the code is hot
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; ++i) run();
  return Number(process.hrtime.bigint() - start) / n;
}

function translationsOf(ch, id) {
  const before = kit.keyTranslations();
  keysTyping(ch, id);
  return kit.keyTranslations() - before;
}

function main() {
  console.log(`keysTyping, ${calls} calls per case (ns per call; translations per call, bound ${BOUND})`);
  const cases = [
    { ch: 'a', id: 'us', what: 'found on key 0' },
    { ch: '@', id: 'us', what: 'found in the Shift pass' },
    { ch: '1', id: 'fr', what: 'a digit that needs Shift' },
    { ch: 'é', id: 'us', what: 'typed by no key' },
    { ch: 'a', id: undefined, what: 'the current layout' },
  ];
  for (const { ch, id, what } of cases) {
    const ns = perCall(() => keysTyping(ch, id), calls);
    const n = translationsOf(ch, id);
    console.log(`  ${JSON.stringify(ch)} on ${id ?? '(current)'}`.padEnd(22) + `${what.padEnd(26)} ${ns.toFixed(0).padStart(7)} ns  ${String(n).padStart(3)} / ${BOUND} translations`);
    report.record({ bench: 'keyboard', figure: `keysTyping ${JSON.stringify(ch)} on ${id ?? '(current)'} (${n} translations)`, ours: ns, unit: 'ns', lowerIsBetter: true });
  }

  // The worst case: both passes, the match and the whole search. The table
  // layout (a lookup per translation) is the nearest peer of a real one.
  kit.installLayout('worst', (key, state) => (key === 50 && state === 2 ? 'w' : ''));
  const worstTable = perCall(() => keysTyping('w', 'worst'), calls);
  kit.installLayout('blank', () => '');
  const notFoundTable = perCall(() => keysTyping('é', 'blank'), calls);
  const notFoundReal = perCall(() => keysTyping('é', 'us'), calls);
  console.log(`  worst case on a table: ${worstTable.toFixed(0)} ns, ${translationsOf('w', 'worst')} / ${BOUND} translations`);
  console.log(`  typed by no key (${translationsOf('é', 'us')} translations): us ${notFoundReal.toFixed(0)} ns, a blank table ${notFoundTable.toFixed(0)} ns, ratio real / table ${(notFoundReal / notFoundTable).toFixed(2)}`);
  report.record({ bench: 'keyboard', figure: `keysTyping worst case, a table (${translationsOf('w', 'worst')} translations)`, ours: worstTable, unit: 'ns', lowerIsBetter: true });
  report.record({ bench: 'keyboard', figure: `keysTyping "é" on us vs a blank table (${translationsOf('é', 'blank')} translations each)`, ours: notFoundReal, peer: notFoundTable, unit: 'ns', lowerIsBetter: true });

  // A main menu of 1,000 items: 10 menus of 90 commands and a submenu of 9.
  const items = [];
  for (let m = 0; m < 10; ++m) {
    const submenu = [];
    for (let i = 0; i < 90; ++i) submenu.push({ title: `Command ${m}.${i}`, key: String.fromCharCode(97 + (i % 26)), modifiers: (1 << 20) | (i % 3 ? 1 << 17 : 0) });
    submenu.push({ title: `More ${m}`, submenu: Array.from({ length: 8 }, (_, i) => ({ title: `More ${m}.${i}`, key: String(i), modifiers: 1 << 19 })) });
    items.push({ title: `Menu ${m}`, submenu });
  }
  kit.setMainMenu(items);
  const records = menuKeys();
  const text = JSON.stringify(records);
  const menuCalls = Math.max(50, Math.round(calls / 100));
  const walk = perCall(() => menuKeys(), menuCalls);
  const parse = perCall(() => JSON.parse(text), menuCalls);
  console.log(`menuKeys over 1,000 items (${records.length} records), ${menuCalls} calls`);
  console.log(`  menuKeys ${(walk / 1000).toFixed(0)} µs, JSON.parse of the same records ${(parse / 1000).toFixed(0)} µs, ratio ${(walk / parse).toFixed(2)}`);
  report.record({ bench: 'keyboard', figure: `menuKeys, 1,000 items vs JSON.parse (${records.length} records)`, ours: walk / 1000, peer: parse / 1000, unit: 'µs', lowerIsBetter: true });
  report.sizes('keyboard', `keysTyping ${calls} calls per case, menuKeys ${menuCalls} calls`);
  kit.setMainMenu(null);
}

main();
