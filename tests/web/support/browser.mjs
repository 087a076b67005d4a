// Debian's chromium, headless, driven by puppeteer-core, for the browser
// tests and the benchmark; every request a page makes is held to the site's
// own origin on 127.0.0.1.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import puppeteer from 'puppeteer-core';

export const chromiumPath = process.env.WPX_CHROMIUM ?? '/usr/bin/chromium';

// Without the background-networking flags the browser calls its vendor's
// services at start; the sandbox cannot start as root, which a container's
// user often is. No host name but 127.0.0.1 resolves, so that a request
// elsewhere fails even where no test holds it.
export function launchBrowser() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromiumPath, headless: true, args, protocolTimeout: 600_000 });
}

// Where the tests put the bytes a page fetches: served by the interception
// itself, under the site's own origin, so that a page can fetch them as it
// fetches the site's files.
export const fixturePrefix = '/__fixtures__/';
const blankPage = '<!doctype html><meta charset="utf-8"><title>wpxconv module tests</title>';

// Holds every request of page to origin: requests for fixturePrefix + NAME
// get fixtures.get(NAME) (and fixturePrefix + "blank.html" an empty page),
// blob: and data: URLs go on, and any other request is aborted and kept in
// the returned list, which the tests expect to stay empty.
export async function guardRequests(page, origin, fixtures = new Map()) {
  const outside = [];
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.protocol === 'blob:' || url.protocol === 'data:') {
      request.continue();
    } else if (url.origin !== origin) {
      outside.push(request.url());
      request.abort('blockedbyclient');
    } else if (url.pathname === `${fixturePrefix}blank.html`) {
      request.respond({ status: 200, contentType: 'text/html', body: blankPage });
    } else if (url.pathname.startsWith(fixturePrefix)) {
      const body = fixtures.get(decodeURIComponent(url.pathname.slice(fixturePrefix.length)));
      if (body) request.respond({ status: 200, contentType: 'application/octet-stream', body });
      else request.respond({ status: 404, contentType: 'text/plain', body: 'no such fixture' });
    } else {
      request.continue();
    }
  });
  return outside;
}

// Watches every request of page, its workers' among them, without holding
// any: those to anywhere but origin (blob: and data: URLs aside) are kept in
// the returned list, which the tests expect to stay empty. For the page
// itself, whose worker starts while the page loads: held requests there
// could keep the worker from starting.
export function watchRequests(page, origin) {
  const outside = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.protocol !== 'blob:' && url.protocol !== 'data:' && url.origin !== origin) outside.push(request.url());
  });
  return outside;
}

// The site's origin, from the environment the runner sets.
export function siteOrigin() {
  const site = process.env.WPX_SITE;
  if (!site) throw new Error('WPX_SITE, the origin the site is served at, is not set');
  return new URL(site).origin;
}

// The files the browser downloads, saved under their guid in folder.
export class Downloads {
  static async into(browser, folder) {
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
    return new Downloads(session, folder);
  }

  constructor(session, folder) {
    this.folder = folder;
    this.names = new Map();
    this.done = [];
    session.on('Browser.downloadWillBegin', ({ guid, suggestedFilename }) => this.names.set(guid, suggestedFilename));
    session.on('Browser.downloadProgress', ({ guid, state }) => {
      if (state === 'completed' || state === 'canceled') this.done.push({ guid, state });
    });
  }

  // The download that action starts, once complete: { name, path }.
  async of(action, timeout = 30_000) {
    const seen = this.done.length;
    await action();
    const deadline = Date.now() + timeout;
    while (this.done.length === seen) {
      if (Date.now() > deadline) throw new Error('no download finished');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const { guid, state } = this.done[seen];
    if (state !== 'completed') throw new Error(`the download of ${this.names.get(guid)} was cancelled`);
    return { name: this.names.get(guid), path: join(this.folder, guid) };
  }

  // The download that action starts, read: { name, bytes }.
  async read(action) {
    const { name, path } = await this.of(action);
    return { name, bytes: readFileSync(path) };
  }
}
