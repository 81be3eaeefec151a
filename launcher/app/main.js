'use strict';
// The application's command-line mode. lctn hands it
// [lctn, "--lctn-command", "--", ...what the user typed]; it answers one
// command through stageglass and exits with 0, or 1 on a failure, or 64 on a
// command line it does not understand.
//
//   lctn keys <character> [--layout <source>] [--json]
//   lctn volume <path> [--json]
//   lctn apps [--json]
//   lctn version [--json]
const path = require('node:path');

const usage = `usage: lctn keys <character> [--layout <source>] [--json]
       lctn volume <path> [--json]
       lctn apps [--json]
       lctn version [--json]
`;
const usageStatus = 64;

class UsageError extends Error {}

// The command, its words and its options, from what the user typed.
function parse(typed) {
  const words = [];
  const options = { json: false, layout: null };
  for (let i = 0; i < typed.length; i++) {
    const word = typed[i];
    if (word === '--json') options.json = true;
    else if (word === '--layout') {
      if (i + 1 >= typed.length) throw new UsageError('--layout needs an input source, such as us or de or us+dvorak');
      options.layout = typed[++i];
    } else if (word === '--') {
      words.push(...typed.slice(i + 1));
      break;
    } else words.push(word);
  }
  return { command: words[0], words: words.slice(1), options };
}

function exactly(words, count, message) {
  if (words.length !== count) throw new UsageError(message);
  return words;
}

// A Command-key combination as a menu shows it.
const combination = ({ key, shift }) => `${shift ? 'Shift-' : ''}Command-${key.toUpperCase()}`;

const commands = {
  keys(words, { json, layout }) {
    const [character] = exactly(words, 1, 'keys takes one character');
    const { keysTyping } = require('stageglass');
    if ([...character].length !== 1 || character.length !== 1) throw new UsageError('keys takes one character');
    const typing = keysTyping(character, layout);
    if (json) return { character, layout, typing };
    if (!typing) return `no key types ${character}${layout ? ` on ${layout}` : ''}`;
    return `${character}: ${combination(typing)}`;
  },

  volume(words, { json }) {
    const [folder] = exactly(words, 1, 'volume takes the path of a folder');
    const { volumeUuidOf } = require('stageglass');
    const full = path.resolve(folder);
    const uuid = volumeUuidOf(full);
    if (json) return { path: full, uuid };
    return uuid ?? `the volume of ${full} has no UUID`;
  },

  async apps(words, { json }) {
    exactly(words, 0, 'apps takes no arguments');
    const { imageApps } = require('stageglass');
    const apps = await imageApps();
    if (json) return apps.map(({ name, path: file, icon }) => ({ name, path: file, icon: icon ? icon.toString('base64') : null }));
    if (apps.length === 0) return 'no application edits PNG pictures';
    return apps.map(({ name, path: file }) => `${name}\t${file}`).join('\n');
  },

  version(words, { json }) {
    exactly(words, 0, 'version takes no arguments');
    const { version } = require('./package.json');
    if (json) return { version, node: process.versions.node, agent: process.mainBundle?.info.LSUIElement ?? null };
    return `Lectern command line ${version} (Node ${process.versions.node})`;
  },
};

async function main(typed) {
  let json = typed.includes('--json');
  try {
    const { command, words, options } = parse(typed);
    json = options.json;
    if (!command) throw new UsageError('a command is needed');
    if (!Object.hasOwn(commands, command)) throw new UsageError(`unknown command ${JSON.stringify(command)}`);
    const answer = await commands[command](words, options);
    process.stdout.write(json ? `${JSON.stringify(answer)}\n` : `${answer}\n`);
  } catch (error) {
    const status = error instanceof UsageError ? usageStatus : 1;
    const code = error instanceof UsageError ? 'usage' : error.code ?? 'failed';
    if (json) process.stdout.write(`${JSON.stringify({ error: { code, message: error.message } })}\n`);
    else process.stderr.write(`lctn: ${error.message}\n${error instanceof UsageError ? usage : ''}`);
    process.exitCode = status;
  }
}

// lctn's arguments follow "--lctn-command" and "--"; run as a plain script
// (node main.js ...), they follow the script's name.
const marked = process.argv[1] === '--lctn-command' && process.argv[2] === '--';
main(process.argv.slice(marked ? 3 : 2));
