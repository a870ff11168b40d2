"""speedscope files of zorpkg trace: valid by speedscope's own JSON schema, and opened by speedscope
itself (the pinned npm package, served from 127.0.0.1) in headless Chromium without an import
error, each kernel's samples siblings whose time adds up once."""

from __future__ import annotations

import functools
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import threading
from collections.abc import Iterator
from typing import Any

import jsonschema
import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.ui import WebDriverWait

ZORPKG = os.environ["ZORPKG"]
SPEEDSCOPE = pathlib.Path(__file__).parent / "speedscope/node_modules/speedscope/dist/release"


def zorpkg(*args: str) -> None:
    subprocess.run([ZORPKG, *args], check=True, capture_output=True, text=True)


@pytest.fixture(scope="module")
def site(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    """speedscope's page, and beside it traces of a generated run whose kernels follow themselves,
    of the sample's run with its exchange activities, and of selections of both."""
    if not (SPEEDSCOPE / "index.html").exists():
        pytest.fail(f"speedscope is not installed in {SPEEDSCOPE}: run scripts/install-deps")
    directory = tmp_path_factory.mktemp("speedscope") / "site"
    shutil.copytree(SPEEDSCOPE, directory)
    zorpkg("sample", "--bulk-synchronous", "--tiles", "8", "--supersteps", "20", "-o",
           str(directory / "own.zprof"))
    zorpkg("sample", "--profiled", "-o", str(directory / "sample.zpkg"))
    zorpkg("profile", str(directory / "sample.zpkg"), str(directory / "sample.zpkg.run"),
           "--clock", "1500000000", "-o", str(directory / "run.zprof"))
    traces = {"own": ["own.zprof", "--align", "sync"],
              "own-counters": ["own.zprof"],
              "own-selected": ["own.zprof", "--tiles", "0-2", "--supersteps", "3-9",
                               "--kernel", "compute", "--stragglers", "2"],
              "run": ["run.zprof"]}
    for name, (report, *options) in traces.items():
        zorpkg("trace", str(directory / report), *options, "-o",
               str(directory / f"{name}.speedscope.json"))
    return directory


def traces(site: pathlib.Path) -> list[pathlib.Path]:
    return sorted(site.glob("*.speedscope.json"))


def test_traces_follow_the_schema(site: pathlib.Path) -> None:
    schema = json.loads((SPEEDSCOPE / "file-format-schema.json").read_text())
    for path in traces(site):
        document = json.loads(path.read_text())
        jsonschema.validate(document, schema)
        assert document["profiles"], path.name


def back_to_back(document: dict[str, Any]) -> int:
    """How many times a frame opens where the same frame has just closed."""
    count = 0
    for profile in document["profiles"]:
        events = profile["events"]
        count += sum(1 for closing, opening in zip(events, events[1:])
                     if closing["type"] == "C" and opening["type"] == "O"
                     and closing["frame"] == opening["frame"] and closing["at"] == opening["at"])
    return count


@pytest.fixture(scope="module")
def server(site: pathlib.Path) -> Iterator[str]:
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, format: str, *args: Any) -> None:
            pass

    httpd = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Quiet, directory=str(site)))
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}"
    httpd.shutdown()
    thread.join(timeout=10)


@pytest.fixture(scope="module")
def browser() -> Iterator[webdriver.Chrome]:
    options = webdriver.ChromeOptions()
    # Loopback only: the proxy refuses every other host.
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1400",
                     "--disable-dev-shm-usage", "--proxy-server=127.0.0.1:9",
                     "--disable-background-networking", "--disable-component-update",
                     "--no-first-run"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(60)
    yield driver
    driver.quit()


def toolbar(browser: webdriver.Chrome) -> str:
    return str(browser.execute_script("return document.body.innerText.split('\\n')[1] || ''"))


def sandwich_rows(browser: webdriver.Chrome) -> list[list[str]]:
    """The Sandwich view's table: total, self and name of each frame."""
    # A table of headers, and after it the table of rows.
    return list(browser.execute_script("""
        const tables = [...document.querySelectorAll('table')];
        const header = tables.findIndex(t => t.textContent.includes('Symbol Name'));
        if (header < 0 || header + 1 >= tables.length) return [];
        return [...tables[header + 1].querySelectorAll('tr')]
          .map(tr => [...tr.querySelectorAll('td')].map(td => td.textContent.trim()));"""))


@pytest.mark.parametrize("name", ["own", "own-counters", "own-selected", "run"])
def test_speedscope_opens_every_profile_with_siblings(
        browser: webdriver.Chrome, server: str, site: pathlib.Path, name: str) -> None:
    document = json.loads((site / f"{name}.speedscope.json").read_text())
    if name == "own":
        assert back_to_back(document) > 0, "the run has no kernel that follows itself"
    browser.get("about:blank")
    browser.get_log("browser")
    browser.get(f"{server}/index.html#profileURL={server}/{name}.speedscope.json")
    profiles = document["profiles"]
    wait = WebDriverWait(browser, 60)
    wait.until(lambda b: f"(1/{len(profiles)})" in toolbar(b))
    ActionChains(browser).send_keys("3").perform()  # the Sandwich view
    frames = [frame["name"] for frame in document["shared"]["frames"]]
    for index, profile in enumerate(profiles):
        wait.until(lambda b: toolbar(b) == f"{profile['name']} ({index + 1}/{len(profiles)})")
        used = {frames[event["frame"]] for event in profile["events"]}
        wait.until(lambda b: {row[2] for row in sandwich_rows(b)} == used)
        # A frame nested in another (as speedscope nests touching events of one name in a trace
        # event file) has a total above its self time; siblings have the two alike.
        rows = sandwich_rows(browser)
        assert [row for row in rows if row[0] != row[1]] == [], profile["name"]
        ActionChains(browser).send_keys("n").perform()
    log = browser.get_log("browser")
    assert any("Importing as speedscope json file" in entry["message"] for entry in log)
    complaints = [entry["message"] for entry in log if entry["level"] in ("WARNING", "SEVERE")
                  and "speedscope-" in entry["message"]]
    assert complaints == []
    assert browser.execute_script("return document.body.innerText").find("went wrong") < 0
