// The tests that run in every engine (everywhere.mjs), in WebKitGTK.
import { everywhere } from './everywhere.mjs';

everywhere('webkit');
