// The tests that run in every engine (everywhere.mjs), in Chromium.
import { everywhere } from './everywhere.mjs';

everywhere('chromium');
