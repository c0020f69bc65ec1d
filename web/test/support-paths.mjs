// Where the browser tests find the project, the page and the native command.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const pagePath = process.env.QORMML_WEB_PAGE || path.join(root, 'build-web', 'qormml.html');
export const nativeCommand = process.env.QORMML_BINARY || path.join(root, 'build', 'qormml');

// A program on PATH, or null.
export function findProgram(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    if (dir !== '' && fs.existsSync(candidate)) {
      return candidate;
    }
  }
  return null;
}

// Debian's Chromium from PATH, or the one the CHROMIUM setting names; null
// where there is none. Never a download of its own.
export function findChromium() {
  return process.env.CHROMIUM || findProgram('chromium');
}
