// Drops the comments and the indentation of the page's scripts, which are
// a third of them, so that the page keeps within its size: every token as
// it is, and between two tokens a line end where the source had one (so
// that no statement runs into the next), else one space where it had any.
// The tokens come from acorn, the JavaScript parser that Debian's
// emscripten itself depends on.
//
//   node compact.cjs OUTPUT-FOLDER SCRIPT...
'use strict';

const fs = require('fs');
const path = require('path');
const acorn = require('acorn');

const [folder, ...scripts] = process.argv.slice(2);
for (const script of scripts) {
  const source = fs.readFileSync(script, 'utf8');
  const tokens = [];
  acorn.parse(source, { ecmaVersion: 'latest', sourceType: 'script', onToken: tokens });
  let text = '';
  let last = 0;
  for (const token of tokens) {
    if (token.type === acorn.tokTypes.eof) {
      break;
    }
    const between = source.slice(last, token.start);
    if (text !== '' && /[\n\r\u2028\u2029]/.test(between)) {
      text += '\n';
    } else if (text !== '' && between !== '') {
      text += ' ';
    }
    text += source.slice(token.start, token.end);
    last = token.end;
  }
  fs.writeFileSync(path.join(folder, path.basename(script)), text + '\n');
}
