// Where the browser tests find the project, the page and the native command.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const pagePath = process.env.QORMML_WEB_PAGE || path.join(root, 'build-web', 'qormml.html');
export const nativeCommand = process.env.QORMML_BINARY || path.join(root, 'build', 'qormml');
