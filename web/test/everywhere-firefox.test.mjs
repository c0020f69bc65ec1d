// The tests that run in every engine (everywhere.mjs), in Firefox ESR.
import { everywhere } from './everywhere.mjs';

everywhere('firefox');
