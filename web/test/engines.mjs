// The three browser engines the page is tested in, all Debian's, each driven
// by a client from npm: Chromium by playwright-core, Firefox ESR by
// puppeteer-core over WebDriver BiDi, WebKitGTK's MiniBrowser by
// selenium-webdriver through WebKitWebDriver, under an Xvfb of its own. Each
// gives the same few calls, enough for the tests that run everywhere
// (everywhere.mjs): open the page, run a function in it, click, choose
// files, and take a download as the browser saved it. None downloads a
// browser or a driver; the clients are loaded only when their engine runs.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { findChromium, findProgram, root } from './support-paths.mjs';

export const engineNames = { chromium: 'Chromium', firefox: 'Firefox ESR', webkit: 'WebKitGTK' };

const installed = (module) => fs.existsSync(path.join(root, 'web', 'node_modules', module));
const findFirefox = () => process.env.FIREFOX || findProgram('firefox-esr');

// MiniBrowser comes with WebKitGTK's library, in the library's own folder.
function findMiniBrowser() {
  if (process.env.MINIBROWSER) {
    return process.env.MINIBROWSER;
  }
  const lib = '/usr/lib';
  return (fs.existsSync(lib) ? fs.readdirSync(lib) : [])
    .map((dir) => path.join(lib, dir, 'webkit2gtk-4.1', 'MiniBrowser'))
    .find((candidate) => fs.existsSync(candidate)) ?? null;
}

// Why the engine cannot run here, or null where it can.
export function engineMissing(engine) {
  const needs = {
    chromium: [[findChromium(), 'chromium is not installed (apt-get install chromium)'],
      [installed('playwright-core'), 'playwright-core is not installed (cd web && npm ci)']],
    firefox: [[findFirefox(), 'firefox-esr is not installed (apt-get install firefox-esr)'],
      [installed('puppeteer-core'), 'puppeteer-core is not installed (cd web && npm ci)']],
    webkit: [[findProgram('WebKitWebDriver'), 'WebKitWebDriver is not installed (apt-get install webkit2gtk-driver)'],
      [findMiniBrowser(), 'MiniBrowser is not installed (apt-get install webkit2gtk-driver)'],
      [findProgram('Xvfb'), 'Xvfb is not installed (apt-get install xvfb)'],
      [installed('selenium-webdriver'), 'selenium-webdriver is not installed (cd web && npm ci)']],
  }[engine];
  return needs.find(([found]) => !found)?.[1] ?? null;
}

// Why Play cannot be heard in the engine here, or null where it can:
// Firefox plays only to a sound server, which the tests start, silent.
export const soundMissing = (engine) => (engine === 'firefox' && !findProgram('pulseaudio')
  ? 'Firefox plays sound only to a sound server (apt-get install pulseaudio)' : null);

// Why the engine's driver cannot run a script in a page before the page's
// own, or null where it can.
export const scriptFirstMissing = (engine) =>
  (engine === 'webkit' ? 'WebKitWebDriver runs no script before the page\'s own' : null);

// Chromium's switches, here and in support.mjs: this machine's network is
// closed, so no background connections.
export const chromiumArgs = ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `fn` as a call with one argument that JSON carries (an async function's
// promise is awaited by every driver); a string stays a script.
const asCall = (fn, arg) => (typeof fn === 'string' ? fn : `(${fn})(${JSON.stringify(arg)})`);

// Waits until `fn` in the page gives something true, and gives that.
async function waitFor(tab, fn, arg, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await tab.evaluate(fn, arg);
    if (value) {
      return value;
    }
    if (Date.now() > until) {
      throw new Error(`timed out after ${timeout} ms waiting for ${String(fn).slice(0, 200)}`);
    }
    await pause(50);
  }
}

// A download as the browser saved it into `dir`: the first new file once
// no partial file is left and its size has held still; taken away after, so
// that the next file of the same name keeps its name.
async function savedFile(dir, click, timeout = 15000) {
  const before = new Set(fs.readdirSync(dir));
  await click();
  const until = Date.now() + timeout;
  let size = null;
  for (;;) {
    const names = fs.readdirSync(dir).filter((name) => !before.has(name));
    const done = names.filter((name) => !/\.(part|wkdownload)$/.test(name));
    if (done.length > 0 && done.length === names.length) {
      const file = path.join(dir, done[0]);
      if (size === fs.statSync(file).size) {
        const bytes = fs.readFileSync(file);
        fs.rmSync(file);
        return { name: done[0], bytes };
      }
      size = fs.statSync(file).size;
    }
    if (Date.now() > until) {
      throw new Error(`no download in ${timeout} ms: ${names.join(', ') || 'no new file'}`);
    }
    await pause(100);
  }
}

// Opens the page at `url` and waits until the converter can run. From then
// on the page's every error event is kept, in every engine alike: also
// those that no exception carries ("ResizeObserver loop completed...").
async function ready(tab, url) {
  await tab.goto(url);
  await tab.evaluate(() => {
    window.qormmlTestProblems = [];
    addEventListener('error', (event) => window.qormmlTestProblems.push(event.message));
    addEventListener('unhandledrejection', (event) => window.qormmlTestProblems.push(String(event.reason)));
  });
  await waitFor(tab, () => window.qormml?.ready.then(() => true));
  const reported = tab.problems;
  return { ...tab, problems: async () => [...reported(), ...await tab.evaluate(() => window.qormmlTestProblems)] };
}

// A tab of Playwright's or Puppeteer's, whose pages share these calls.
function pageTab(page, calls) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
  return {
    goto: (url) => page.goto(url),
    evaluate: (fn, arg) => page.evaluate(asCall(fn, arg)),
    click: (selector) => page.click(selector),
    screenshot: (file) => page.screenshot({ path: file }),
    problems: () => problems,
    close: () => page.close(),
    ...calls,
  };
}

// A folder for what a browser leaves, and the programs started for it; both
// gone at `end()`.
function scratch(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `qormml-${name}-`));
  const children = [];
  return {
    dir,
    children,
    end() {
      for (const child of children.reverse()) {
        if (child.exitCode === null) {
          child.kill();
        }
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

const launchers = {
  async chromium({ colorScheme }) {
    const { chromium } = await import('playwright-core');
    const browser = await chromium.launch({ executablePath: findChromium(), args: chromiumArgs });
    return {
      async open(url, viewport, first) {
        const page = await browser.newPage({ acceptDownloads: true, viewport, colorScheme });
        first && await page.addInitScript(first);
        return ready(pageTab(page, {
          chooseFiles: (selector, paths) => page.setInputFiles(selector, paths),
          async download(click) {
            const [file] = await Promise.all([page.waitForEvent('download'), click()]);
            return { name: file.suggestedFilename(), bytes: fs.readFileSync(await file.path()) };
          },
        }), url);
      },
      close: () => browser.close(),
    };
  },

  // A sound server of its own, unless `sound` is false.
  async firefox({ colorScheme, sound }) {
    const { default: puppeteer } = await import('puppeteer-core');
    const own = scratch('firefox');
    const downloads = path.join(own.dir, 'downloads');
    fs.mkdirSync(downloads);
    let browser;
    try {
      const server = sound !== false && soundMissing('firefox') === null ? await startPulse(own) : undefined;
      browser = await puppeteer.launch({
        browser: 'firefox',
        executablePath: findFirefox(),
        headless: true,
        env: { ...process.env, ...pulseEnv(own.dir, server) },
        extraPrefsFirefox: {
          // Every download saved at once, whole, in a folder of the test's.
          'browser.download.dir': downloads,
          'browser.download.folderList': 2,
          'browser.download.useDownloadDir': true,
          'browser.download.always_ask_before_handling_new_types': false,
          'browser.download.start_downloads_in_tmp_dir': false,
          'browser.download.alwaysOpenPanel': false,
          // What prefers-color-scheme tells the page: 0 dark, 1 light.
          'layout.css.prefers-color-scheme.content-override': colorScheme === 'dark' ? 0 : 1,
        },
      });
    } catch (error) {
      own.end();
      throw error;
    }
    return {
      async open(url, viewport, first) {
        const page = await browser.newPage();
        await page.setViewport(viewport);
        first && await page.evaluateOnNewDocument(first);
        return ready(pageTab(page, {
          chooseFiles: async (selector, paths) => (await page.$(selector)).uploadFile(...paths),
          download: (click) => savedFile(downloads, click),
        }), url);
      },
      async close() {
        await browser.close();
        own.end();
      },
    };
  },

  // WebKitWebDriver holds one session, of one window: a tab is that window.
  // MiniBrowser saves a download in its home folder, here the test's.
  async webkit({ colorScheme }) {
    const { Builder, By } = await import('selenium-webdriver');
    const own = scratch('webkit');
    let driver;
    try {
      const env = {
        ...process.env,
        DISPLAY: await startXvfb(own),
        HOME: own.dir,
        XDG_CONFIG_HOME: path.join(own.dir, '.config'),
        XDG_CACHE_HOME: path.join(own.dir, '.cache'),
        XDG_DATA_HOME: path.join(own.dir, '.local', 'share'),
        // The theme's dark variant is what prefers-color-scheme tells the page.
        GTK_THEME: colorScheme === 'dark' ? 'Adwaita:dark' : 'Adwaita',
        ...pulseEnv(own.dir, findProgram('pulseaudio') ? await startPulse(own) : undefined),
      };
      const port = await freePort();
      own.children.push(spawn(findProgram('WebKitWebDriver'), [`--port=${port}`], { env, stdio: 'ignore' }));
      const server = `http://127.0.0.1:${port}`;
      await waitForServer(server);
      driver = await new Builder().disableEnvironmentOverrides().usingServer(server).withCapabilities({
        browserName: 'MiniBrowser',
        'webkitgtk:browserOptions': { binary: findMiniBrowser(), args: ['--automation'] },
      }).build();
      await driver.manage().setTimeouts({ script: 120000 });
    } catch (error) {
      await driver?.quit().catch(() => {});
      own.end();
      throw error;
    }
    const tab = {
      goto: (url) => driver.get(url),
      async evaluate(fn, arg) {
        const outcome = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
          Promise.resolve().then(() => ${typeof fn === 'string' ? `{ ${fn}; }` : asCall(fn, arg)})
            .then((value) => done({ value: value === undefined ? null : value }), (error) => done({ error: String(error) }));`);
        if ('error' in outcome) {
          throw new Error(outcome.error);
        }
        return outcome.value;
      },
      // Tried again while the element is not there or cannot take the click
      // yet, as Playwright waits for it.
      async click(selector) {
        const until = Date.now() + 15000;
        for (;;) {
          try {
            return await (await driver.findElement(By.css(selector))).click();
          } catch (error) {
            if (Date.now() > until || !/NotInteractable|ClickIntercepted|StaleElement|NoSuchElement/.test(error.name)) {
              error.message = `clicking ${selector}: ${error.message}`;
              throw error;
            }
          }
          await pause(50);
        }
      },
      chooseFiles: async (selector, paths) => (await driver.findElement(By.css(selector))).sendKeys(paths.join('\n')),
      screenshot: async (file) => fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64')),
      download: (click) => savedFile(own.dir, click),
      // No log to read from this driver: only what the page itself catches.
      problems: () => [],
      close: () => driver.get('about:blank'),
    };
    return {
      async open(url, viewport, first) {
        if (first) {
          throw new Error(scriptFirstMissing('webkit'));
        }
        await fitViewport(driver, viewport);
        return ready(tab, url);
      },
      async close() {
        await driver.quit().catch(() => {});
        own.end();
      },
    };
  },
};

// The window sized so that the page's own area is `viewport`.
async function fitViewport(driver, { width, height }) {
  const window_ = driver.manage().window();
  await window_.setRect({ width, height });
  const [innerWidth, innerHeight] = await driver.executeScript('return [innerWidth, innerHeight]');
  await window_.setRect({ width: 2 * width - innerWidth, height: 2 * height - innerHeight });
}

// A sound server of the test's own: no output but a sink that takes the
// sound in real time. Its address, for PULSE_SERVER.
async function startPulse(own) {
  const socket = path.join(own.dir, 'pulse-socket');
  const env = { ...process.env, HOME: own.dir, XDG_RUNTIME_DIR: own.dir, XDG_CONFIG_HOME: path.join(own.dir, '.config') };
  const pulse = spawn(findProgram('pulseaudio'), ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
    '--load=module-null-sink sink_name=silent', `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`],
  { env, stdio: 'ignore' });
  own.children.push(pulse);
  const until = Date.now() + 10000;
  while (!fs.existsSync(socket)) {
    if (pulse.exitCode !== null || Date.now() > until) {
      throw new Error(`pulseaudio did not start (${pulse.exitCode})`);
    }
    await pause(20);
  }
  return `unix:${socket}`;
}

// The browser's sound server: the test's, or one that is not there; never
// the machine's, nor one it would start itself.
function pulseEnv(dir, server) {
  const config = path.join(dir, 'pulse-client.conf');
  fs.writeFileSync(config, 'autospawn = no\n');
  return { PULSE_CLIENTCONFIG: config, PULSE_SERVER: server ?? `unix:${path.join(dir, 'no-sound-server')}` };
}

// Xvfb on a display it finds free and names on a pipe: ":N".
function startXvfb(own) {
  return new Promise((resolve, reject) => {
    const xvfb = spawn(findProgram('Xvfb'), ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1600x1200x24'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    own.children.push(xvfb);
    let said = '';
    xvfb.stdio[3].on('data', (chunk) => {
      said += chunk;
      if (said.includes('\n')) {
        resolve(`:${said.trim()}`);
      }
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it named a display`)));
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function waitForServer(url, timeout = 15000) {
  const until = Date.now() + timeout;
  for (;;) {
    try {
      if ((await fetch(`${url}/status`)).ok) {
        return;
      }
    } catch {
      // not listening yet
    }
    if (Date.now() > until) {
      throw new Error(`${url} did not answer in ${timeout} ms`);
    }
    await pause(50);
  }
}

// A browser of the engine: `open(url, viewport, first)` gives a tab with
// the page ready, having run the script `first` before the page's own;
// `close()` ends the browser and everything started for it. `colorScheme`
// is the browser's, for every page it opens; `sound: false` starts Firefox
// with no audio output.
export async function launchEngine(engine, { colorScheme = 'light', sound } = {}) {
  const browser = await launchers[engine]({ colorScheme, sound });
  return {
    ...browser,
    async open(url, viewport = { width: 1000, height: 900 }, first = null) {
      const tab = await browser.open(url, viewport, first);
      return { ...tab, waitFor: (fn, arg, timeout) => waitFor(tab, fn, arg, timeout) };
    },
  };
}
