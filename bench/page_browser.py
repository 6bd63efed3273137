"""The headless Chromium that bench/page.py and bench/page_lists.py drive:
Debian's chromium through chromium-driver and python3-selenium, with its
profile in WORK and its downloads saved in DOWNLOADS, without asking."""

import os
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def start(work, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for argument in ('--headless', '--disable-gpu', '--disable-background-networking',
                     '--disable-component-update', '--disable-sync', '--no-first-run',
                     '--disable-dev-shm-usage', '--user-data-dir=' + os.path.join(work, 'profile')):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    options.add_experimental_option('prefs', {'download.default_directory': downloads,
                                              'download.prompt_for_download': False})
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    driver.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': downloads})
    return driver


def load(driver, page):
    """Opens PAGE from disk and waits for its module to start."""
    driver.get('file://' + page)
    while driver.execute_script('return document.body.dataset.moduleMemory') is None:
        time.sleep(0.05)
