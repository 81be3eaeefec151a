'use strict';
// The input script's keys, and what a faulty keys text does, in headless Chromium.
const assert = require('node:assert/strict');
const { describe, test, before, after } = require('node:test');
const { chromium, browserSuite, pageRecorder } = require('./harness');

const suite = browserSuite({
  '/': `<!doctype html>${pageRecorder}
    <button id="button">button</button>
    <input id="text">
    <input id="search" type="search">
    <textarea id="area"></textarea>
    <div id="editable" contenteditable="true"><b id="bold">bold</b> text
      <span id="island" contenteditable="false" tabindex="0">a focusable island</span></div>
    <div id="plaintext" contenteditable="plaintext-only">plain</div>
    <div id="bare" contenteditable>no value</div>
    <div id="shouting" contenteditable="TRUE">upper case</div>
    <div id="host"></div>
    <div id="sealed"></div>
    <script>
      const open = document.getElementById('host').attachShadow({ mode: 'open' });
      open.innerHTML = '<input id="shadowed"><p contenteditable="true" id="shadowEditable">in the shadow</p>';
      // A closed shadow tree keeps what is inside from every script but the page's.
      const closed = document.getElementById('sealed').attachShadow({ mode: 'closed' });
      closed.innerHTML = '<p contenteditable="true">sealed</p>';
      window.focusSealed = () => closed.firstChild.focus();
    </script>
    <input id="range" type="range" min="0" max="10" value="5">
    <iframe id="video" src="/video"></iframe>`,
  '/video': `<!doctype html>${pageRecorder}<p id="inside">video</p><a id="secure" href="https://video.test/" data-stay>link</a>`,
});

// Presses `key` and answers what it sent and what the page saw of it. The
// flush makes sure a message the press sent has arrived.
async function press(player, key, frame) {
  const sentBefore = player.messages.length;
  const seenBefore = (await player.seen(frame)).length;
  await player.page.keyboard.press(key);
  await player.flush();
  return {
    sent: player.messages.slice(sentBefore).map((message) => message.body),
    seen: (await player.seen(frame)).slice(seenBefore),
  };
}

// Opens the page and waits for the report of its iframe, so that later
// messages are the keys' alone.
async function openLoaded(options) {
  const player = await suite.open('/', options);
  await player.waitFor((messages) => messages.length === 2, 'the iframe\'s pair');
  return player;
}

describe('input script: keys', { skip: chromium.reason ?? false }, () => {
  before(() => suite.start());
  after(() => suite.stop());

  test('a mapped key sends its command from the plain or the primary map, and the page never sees it', async () => {
    const player = await openLoaded();
    try {
      const cases = [
        { key: 'ArrowRight', sent: ['next'] },
        { key: 'Space', sent: ['pause'] },
        { key: 'Meta+ArrowRight', sent: ['last'] },
        // Shift is no filter: it only changes the key.
        { key: 'Shift+KeyB', sent: ['blackout'] },
        { key: 'Shift+ArrowLeft', sent: ['previous'] },
        // Control and Option leave every key to the page.
        { key: 'Control+ArrowRight', sent: [], seen: ['keydown:Control', 'keydown:ArrowRight'] },
        { key: 'Alt+ArrowRight', sent: [], seen: ['keydown:Alt', 'keydown:ArrowRight'] },
        { key: 'Meta+Alt+ArrowRight', sent: [], seen: ['keydown:Meta', 'keydown:Alt', 'keydown:ArrowRight'] },
        // With Command held only the primary map counts.
        { key: 'Meta+Space', sent: [], seen: ['keydown:Meta', 'keydown: '] },
        { key: 'KeyX', sent: [], seen: ['keydown:x'] },
        // Mapped, but not to a string.
        { key: 'KeyQ', sent: [], seen: ['keydown:q'] },
      ];
      for (const { key, sent, seen } of cases) {
        const modifiers = key.split('+').slice(0, -1).map((name) => `keydown:${name}`);
        assert.deepEqual(await press(player, key), { sent, seen: seen ?? modifiers }, key);
      }
      assert.ok(player.messages.every((message) => message.frame === 'main'));

      // A key a page script makes up is the page's.
      const sent = player.messages.length;
      await player.page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' })));
      await player.flush();
      assert.equal((await player.seen()).at(-1), 'keydown:ArrowRight');
      assert.equal(player.messages.length, sent);
    } finally {
      await player.close();
    }
  });

  test('keys stay with text fields, text areas and editable content, but not with a range slider', async () => {
    const player = await openLoaded();
    try {
      const cases = [
        { focus: '#text', sent: [] },
        { focus: '#search', sent: [] },
        { focus: '#area', sent: [] },
        { focus: '#bold', sent: [] },
        // Focused itself, inside editable content.
        { focus: '#island', sent: [] },
        // However the page wrote that it is editable.
        { focus: '#plaintext', sent: [] },
        { focus: '#bare', sent: [] },
        { focus: '#shouting', sent: [] },
        // Inside a shadow tree, where the key's target is the tree's host.
        { focus: '#shadowed', sent: [] },
        { focus: '#shadowEditable', sent: [] },
        { focus: '#range', sent: ['next'] },
        { focus: '#button', sent: ['next'] },
      ];
      // Every case is pressed before any is compared, so that a failure
      // lists each element that got it wrong.
      const outcomes = [];
      for (const { focus } of cases) {
        await player.page.locator(focus).click();
        outcomes.push({ focus, ...(await press(player, 'ArrowRight')) });
      }
      assert.deepEqual(outcomes, cases.map(({ focus, sent }) => ({ focus, sent, seen: sent.length ? [] : ['keydown:ArrowRight'] })));
      assert.equal(await player.page.locator('#range').inputValue(), '5', 'the slider did not move');
    } finally {
      await player.close();
    }
  });

  test('a key pressed while text is being composed goes on to the page', async () => {
    const player = await openLoaded();
    try {
      // Editable content inside a closed shadow tree is hidden from the
      // script, so only the composition keeps the key from becoming a command.
      await player.page.evaluate(() => window.focusSealed());
      assert.deepEqual((await press(player, 'ArrowRight')).sent, ['next']);
      await player.cdp.send('Input.imeSetComposition', { text: 'ka', selectionStart: 2, selectionEnd: 2 });
      assert.deepEqual(await press(player, 'ArrowRight'), { sent: [], seen: ['keydown:ArrowRight'] });
      await player.cdp.send('Input.insertText', { text: 'か' });
      assert.deepEqual((await press(player, 'ArrowRight')).sent, ['next']);
    } finally {
      await player.close();
    }
  });

  test('each frame handles its own keys', async () => {
    const player = await openLoaded();
    try {
      const video = player.page.frame({ url: /\/video$/ });
      await video.locator('#inside').click();
      assert.deepEqual(await press(player, 'ArrowRight', video), { sent: ['next'], seen: [] });
      assert.equal(player.messages.at(-1).frame, 'sub');
    } finally {
      await player.close();
    }
  });

  // The keys text is any expression: one that ends in a line comment, or
  // starts with one, works like the bare record.
  const record = '{"plain":{"ArrowRight":"next"},"primary":{}}';
  for (const keys of [`${record} // the show's keys`, `// the show's keys\n${record}`, `${record} /* keys */`]) {
    test(`a keys text with a comment (${JSON.stringify(keys)}) works`, async () => {
      const player = await openLoaded({ keys });
      try {
        assert.deepEqual(await press(player, 'ArrowRight'), { sent: ['next'], seen: [] });
        assert.deepEqual(player.errors, []);
      } finally {
        await player.close();
      }
    });
  }

  const oneSided = [
    { side: 'primary', keys: { plain: { ArrowRight: 'next' } }, working: 'ArrowRight', command: 'next', broken: 'Meta+ArrowRight' },
    { side: 'plain', keys: { primary: { ArrowRight: 'last' } }, working: 'Meta+ArrowRight', command: 'last', broken: 'ArrowRight' },
  ];
  for (const { side, keys, working, command, broken } of oneSided) {
    test(`a keys record without ${side} breaks only the keys of that side`, async () => {
      const player = await openLoaded({ keys: JSON.stringify(keys) });
      try {
        const missing = await press(player, broken);
        assert.deepEqual(missing.sent, []);
        assert.equal(missing.seen.at(-1), 'keydown:ArrowRight', 'the key went on to the page');
        assert.match(player.errors.at(-1)?.text ?? '', /TypeError/, 'the lookup threw');
        assert.deepEqual((await press(player, working)).sent, [command]);
      } finally {
        await player.close();
      }
    });
  }

  for (const keys of ['{"plain":{', '', 'plain: next']) {
    test(`a keys text that does not parse (${JSON.stringify(keys)}) makes the script send nothing at all`, async () => {
      const player = await suite.open('/', { keys });
      try {
        // The iframe has loaded, and two animation frames have passed since.
        await player.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const video = player.page.frame({ url: /\/video$/ });
        await video.locator('#secure').click();
        await player.page.keyboard.press('ArrowRight');
        await player.flush();
        assert.deepEqual(player.messages, []);
        assert.deepEqual(await player.seen(video), ['click:secure', 'keydown:ArrowRight']);
        const syntaxErrors = player.errors.filter((error) => /SyntaxError/.test(error.text));
        assert.deepEqual([...new Set(syntaxErrors.map((error) => error.frame))].sort(), ['main', 'sub'],
          'the script failed to compile in every frame');
      } finally {
        await player.close();
      }
    });
  }
});
