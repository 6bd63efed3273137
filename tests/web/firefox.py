"""Firefox for the page's test: Debian's firefox-esr, headless, driven through
its own WebDriver BiDi (a websocket, --remote-debugging-port), with no
geckodriver, from Python with Debian's python3-websockets.

    browser = Firefox(work, font_size=None, command=())
                                              # starts it (after command, such as strace
                                              # and its options), with a new profile in work
    browser.get(url)                          # opens url, waits for its load
    browser.run(body, *args)                  # body of a JS function: its return value
                                              # (or what its promise gives), through JSON
    browser.set_files(element_id, paths)      # chooses files, as the file dialog does
    browser.set_viewport(width, height)
    browser.quit()

The profile's user.js keeps Firefox from making any request of its own:
no settings server, telemetry, updates, captive portal or connectivity
checks, safe browsing lists, remote settings, add-on or search updates,
plugins, prefetching or DNS over HTTPS.  font_size sets the default size
of text, as a user does in the settings.
"""

import asyncio
import itertools
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading

import websockets

PREFERENCES = {
    'app.update.auto': False,
    'app.update.enabled': False,
    'app.update.checkInstallTime': False,
    'app.normandy.enabled': False,
    'app.normandy.api_url': '',
    'app.shield.optoutstudies.enabled': False,
    'browser.shell.checkDefaultBrowser': False,
    'browser.startup.page': 0,
    'browser.startup.homepage': 'about:blank',
    'browser.startup.homepage_override.mstone': 'ignore',
    'browser.newtabpage.enabled': False,
    'browser.newtabpage.activity-stream.feeds.system.topsites': False,
    'browser.newtabpage.activity-stream.feeds.section.topstories': False,
    'browser.newtabpage.activity-stream.telemetry': False,
    'browser.topsites.contile.enabled': False,
    'browser.safebrowsing.malware.enabled': False,
    'browser.safebrowsing.phishing.enabled': False,
    'browser.safebrowsing.downloads.enabled': False,
    'browser.safebrowsing.downloads.remote.enabled': False,
    'browser.safebrowsing.blockedURIs.enabled': False,
    'browser.safebrowsing.provider.google4.updateURL': '',
    'browser.safebrowsing.provider.google.updateURL': '',
    'browser.safebrowsing.provider.mozilla.updateURL': '',
    'browser.search.update': False,
    'browser.search.geoip.url': '',
    'browser.region.network.url': '',
    'browser.region.update.enabled': False,
    'browser.aboutwelcome.enabled': False,
    'browser.discovery.enabled': False,
    'browser.ping-centre.telemetry': False,
    'browser.urlbar.suggest.quicksuggest.sponsored': False,
    'browser.urlbar.quicksuggest.enabled': False,
    'datareporting.policy.dataSubmissionEnabled': False,
    'datareporting.healthreport.uploadEnabled': False,
    'toolkit.telemetry.enabled': False,
    'toolkit.telemetry.unified': False,
    'toolkit.telemetry.archive.enabled': False,
    'toolkit.telemetry.server': 'data:,',
    'toolkit.coverage.endpoint.base': '',
    'services.settings.server': 'data:,',
    'messaging-system.rsexperimentloader.enabled': False,
    'network.captive-portal-service.enabled': False,
    'network.connectivity-service.enabled': False,
    'network.dns.disablePrefetch': True,
    'network.prefetch-next': False,
    'network.predictor.enabled': False,
    'network.http.speculative-parallel-limit': 0,
    'network.trr.mode': 5,
    'extensions.update.enabled': False,
    'extensions.getAddons.cache.enabled': False,
    'extensions.blocklist.enabled': False,
    'extensions.systemAddon.update.url': '',
    'geo.provider.network.url': '',
    'media.gmp-manager.url': '',
    'media.gmp-manager.updateEnabled': False,
    'media.gmp-provider.enabled': False,
    'media.eme.enabled': False,
    'media.gmp-gmpopenh264.enabled': False,
    'media.gmp-widevinecdm.enabled': False,
    'security.OCSP.enabled': 0,
    'security.remote_settings.crlite_filters.enabled': False,
    'identity.fxaccounts.enabled': False,
    'dom.push.connection.enabled': False,
    'privacy.sanitize.sanitizeOnShutdown': False,
}


def user_js(font_size, dark):
    preferences = dict(PREFERENCES)
    if font_size:
        preferences['font.size.variable.x-western'] = font_size
    if dark:
        # What pages are told of the colour scheme: 0 is dark.
        preferences['layout.css.prefers-color-scheme.content-override'] = 0
    return ''.join('user_pref(%s, %s);\n' % (json.dumps(k), json.dumps(v)) for k, v in preferences.items())


class Firefox:
    def __init__(self, work, font_size=None, command=(), dark=False):
        self.profile = tempfile.mkdtemp(prefix='firefox-profile-', dir=work)
        with open(os.path.join(self.profile, 'user.js'), 'w') as f:
            f.write(user_js(font_size, dark))
        # Port 0: Firefox takes a free one and says which on its standard error.
        self.process = subprocess.Popen(
            [*command, 'firefox-esr', '--headless', '--no-remote', '--profile', self.profile,
             '--remote-debugging-port=0'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, MOZ_CRASHREPORTER_DISABLE='1',
                     # Else a release build ignores services.settings.server.
                     MOZ_REMOTE_SETTINGS_DEVTOOLS='1'))
        self.log = []
        for line in self.process.stderr:
            self.log.append(line)
            found = re.search(r'WebDriver BiDi listening on (ws://\S+)', line)
            if found:
                break
        else:
            raise RuntimeError('Firefox did not start its WebDriver BiDi: ' + ''.join(self.log))
        # What it writes after that is kept, so that its pipe never fills.
        threading.Thread(target=lambda: self.log.extend(self.process.stderr), daemon=True).start()
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        self.ids = itertools.count(1)
        self.socket = self.loop.run_until_complete(websockets.connect(found.group(1) + '/session', max_size=None))
        self.command('session.new', capabilities={})
        self.context = self.command('browsingContext.getTree')['contexts'][0]['context']

    def command(self, method, **params):
        """Sends one command and returns its result, skipping events."""
        return self.loop.run_until_complete(self._command(method, params))

    async def _command(self, method, params):
        number = next(self.ids)
        await self.socket.send(json.dumps({'id': number, 'method': method, 'params': params}))
        while True:
            reply = json.loads(await self.socket.recv())
            if reply.get('id') == number:
                if reply.get('type') == 'error':
                    raise RuntimeError('%s: %s: %s' % (method, reply['error'], reply.get('message')))
                return reply['result']

    def get(self, url):
        self.command('browsingContext.navigate', context=self.context, url=url, wait='complete')

    def run(self, body, *args):
        function = ('async function (...args) { return JSON.stringify(await (async function () {' + body +
                    '}).apply(null, args.map((a) => JSON.parse(a)))); }')
        reply = self.command('script.callFunction', functionDeclaration=function, awaitPromise=True,
                             target={'context': self.context},
                             arguments=[{'type': 'string', 'value': json.dumps(a)} for a in args])
        if reply['type'] == 'exception':
            raise RuntimeError('in Firefox: ' + reply['exceptionDetails']['text'])
        value = reply['result'].get('value')
        return None if value is None else json.loads(value)

    def set_files(self, element_id, paths):
        node = self.command('script.evaluate', expression='document.getElementById(%s)' % json.dumps(element_id),
                            target={'context': self.context}, awaitPromise=False, resultOwnership='root')
        self.command('input.setFiles', context=self.context, element={'sharedId': node['result']['sharedId']},
                     files=list(paths))

    def set_viewport(self, width, height):
        self.command('browsingContext.setViewport', context=self.context,
                     viewport=None if width is None else {'width': width, 'height': height})

    def quit(self):
        try:
            self.command('browser.close')
        except Exception:
            pass
        # Firefox ends once the session's socket is closed too.
        self.loop.run_until_complete(self.socket.close())
        self.loop.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
