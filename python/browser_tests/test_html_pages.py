"""The HTML pages of zorpkg report, diff and memory, opened in headless Chromium with the network
off: no console error, no request, the figures of the tool's JSON, charts drawn, tables that sort
by their headers (mouse and keyboard), and names from files shown as text, never run."""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
import sys
from collections.abc import Iterator
from typing import Any

import pytest
from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import zor

ZORPKG = os.environ["ZORPKG"]
EVIL = '</script><script>alert(1)</script> "quoted" \\back\\ new\nline \u00e9\u4e2d\u6587 <b>&amp;'
POLICY = ("default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
          "img-src data:")
# Where to keep screenshots of the pages (README shows them); unset: none are taken.
SCREENSHOTS = os.environ.get("ZOR_PAGE_SCREENSHOTS")


def zorpkg(*args: str, check: bool = True) -> subprocess.CompletedProcess[str]:
    return subprocess.run([ZORPKG, *args], check=check, capture_output=True, text=True)


def tool_json(*args: str) -> Any:
    return json.loads(zorpkg(*args, "--json", check=False).stdout)


@pytest.fixture(scope="module")
def files(tmp_path_factory: pytest.TempPathFactory) -> dict[str, pathlib.Path]:
    """The sample's package and report, a generated bulk-synchronous run, a second build of the
    package, and a run whose kernel names hold markup, quotes, escapes and non-ASCII text."""
    directory = tmp_path_factory.mktemp("pages")
    paths = {name: directory / name for name in
             ("sample.zpkg", "plain.zpkg", "run.zprof", "bsp.zprof", "bsp2.zprof", "evil.zprof")}
    zorpkg("sample", "--profiled", "-o", str(paths["sample.zpkg"]))
    zorpkg("sample", "-o", str(paths["plain.zpkg"]))
    zorpkg("profile", str(paths["sample.zpkg"]), str(paths["sample.zpkg"]) + ".run",
           "--clock", "1500000000", "-o", str(paths["run.zprof"]))
    zorpkg("sample", "--bulk-synchronous", "-o", str(paths["bsp.zprof"]))
    zorpkg("sample", "--bulk-synchronous", "--seed", "2", "-o", str(paths["bsp2.zprof"]))
    evil = zor.bulk_synchronous_run(tiles=4, supersteps=3)
    for tile in evil.tiles:
        for sample in tile.samples:
            if sample.step.kernel.startswith("compute/"):
                sample.step.kernel = EVIL
                sample.step.operation = EVIL + " op"
    evil.write(paths["evil.zprof"])
    return paths


@pytest.fixture(scope="module")
def browser() -> Iterator[webdriver.Chrome]:
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1000",
                     "--disable-dev-shm-usage", "--proxy-server=127.0.0.1:9"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(60)
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": True, "latency": 0, "downloadThroughput": 0, "uploadThroughput": 0})
    yield driver
    driver.quit()


def load(browser: webdriver.Chrome, page: pathlib.Path, name: str) -> None:
    """Opens the page and checks what every page must: drawn, silent, offline."""
    browser.get_log("browser")  # drop what earlier pages logged
    browser.get(page.as_uri())
    try:
        alert = browser.switch_to.alert
        text = alert.text
        alert.dismiss()
        pytest.fail(f"the page ran a script of its data: alert({text!r})")
    except NoAlertPresentException:
        pass
    assert browser.execute_script("return document.body.getAttribute('data-ready')") == "true"
    errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert errors == []
    requests = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)"
        ".filter(n => !n.startsWith('data:'))")
    assert requests == []
    # The page's policy allows its own inline script and style and data: images, nothing else.
    assert browser.execute_script(
        "return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content"
    ) == POLICY
    assert refused_requests(browser) == ["img", "fetch"]
    if SCREENSHOTS:
        pathlib.Path(SCREENSHOTS).mkdir(parents=True, exist_ok=True)
        browser.save_screenshot(str(pathlib.Path(SCREENSHOTS) / f"{name}.png"))


def refused_requests(browser: webdriver.Chrome) -> list[str]:
    """Which of an image and a fetch from 127.0.0.1 the page's policy refuses."""
    return browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const refused = [];
        const listener = (event) => refused.push(event.violatedDirective.startsWith('img') ? 'img' : 'fetch');
        document.addEventListener('securitypolicyviolation', listener);
        const image = new Image();
        image.src = 'http://127.0.0.1:9/probe.png';
        fetch('http://127.0.0.1:9/probe').catch(() => {});
        setTimeout(() => { document.removeEventListener('securitypolicyviolation', listener); done(refused.sort().reverse()); }, 500);""")


def figures(browser: webdriver.Chrome) -> dict[str, float]:
    return {element.get_attribute("data-figure"): float(element.get_attribute("data-value"))
            for element in browser.find_elements(By.CSS_SELECTOR, "[data-figure]")}


def blank_canvases(browser: webdriver.Chrome) -> list[str]:
    """The ids of canvases all of whose pixels are alike: nothing was drawn on them."""
    return browser.execute_script("""
        return [...document.querySelectorAll('canvas')].filter((canvas) => {
          const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          for (let i = 4; i < pixels.length; ++i) if (pixels[i] !== pixels[i % 4]) return false;
          return true;
        }).map((canvas) => canvas.id);""")


def column_values(browser: webdriver.Chrome, table: str, index: int) -> list[str]:
    return browser.execute_script(
        "return [...document.querySelectorAll('#' + arguments[0] + ' tbody tr')]"
        ".map(tr => tr.children[arguments[1]].textContent)", table, index)


def numbers(texts: list[str]) -> list[float]:
    return [float(text.replace(",", "").replace("%", "")) for text in texts]


def check_sorting(browser: webdriver.Chrome, table: str, index: int) -> None:
    """A click on a number column's header sorts largest first, Enter on it smallest first."""
    button = browser.find_elements(By.CSS_SELECTOR, f"#{table} thead th button")[index]
    button.click()
    values = numbers(column_values(browser, table, index))
    assert values == sorted(values, reverse=True)
    assert button.find_element(By.XPATH, "..").get_attribute("aria-sort") == "descending"
    button.send_keys(Keys.ENTER)
    values = numbers(column_values(browser, table, index))
    assert values == sorted(values)
    assert button.find_element(By.XPATH, "..").get_attribute("aria-sort") == "ascending"


@pytest.mark.parametrize("report", ["run.zprof", "bsp.zprof"])
def test_profile_page(browser: webdriver.Chrome, files: dict[str, pathlib.Path], report: str) -> None:
    page = files[report].with_suffix(".html")
    zorpkg("report", str(files[report]), "--html", "-o", str(page))
    load(browser, page, "profile-" + files[report].stem)
    expected = tool_json("report", str(files[report]), "--top", "0")
    imbalance, steps = expected["load_imbalance"], expected["supersteps"]
    # Every figure the page shows, each against the tool's own.
    wanted = {
        "tiles": len(expected["tiles"]), "samples": expected["samples"],
        "total_cycles": expected["total_cycles"], "clock_hz": expected["clock_hz"],
        "run_length_cycles": imbalance["run_length_cycles"],
        "slowest_tile": imbalance["slowest_tile"],
        "slowest_to_median": pytest.approx(imbalance["slowest_to_median"]),
    }
    if expected["clock_hz"]:
        wanted["run_length_us"] = pytest.approx(
            imbalance["run_length_cycles"] * 1e6 / expected["clock_hz"])
    if steps["count"] > 0:
        wanted.update({
            "supersteps": steps["count"], "load_balance": pytest.approx(steps["load_balance"]),
            "critical_path": steps["critical_path"],
            "recoverable": pytest.approx(steps["recoverable"]),
            "wait_cycles": steps["wait_cycles"], "tail_cycles": steps["tail_cycles"]})
        assert browser.find_elements(By.ID, "heatmap")
    assert figures(browser) == wanted
    assert blank_canvases(browser) == []
    check_sorting(browser, "kernels-table", 2)
    check_sorting(browser, "tiles-table", 2)
    # The filter keeps the rows whose names hold its text.
    kernels = column_values(browser, "kernels-table", 0)
    box = browser.find_element(By.ID, "kernels-table-filter")
    box.send_keys(kernels[0])
    assert kernels[0] in column_values(browser, "kernels-table", 0)
    assert all(kernels[0].lower() in name.lower() for name in column_values(browser, "kernels-table", 0))


def test_heatmap_tooltip(browser: webdriver.Chrome, files: dict[str, pathlib.Path]) -> None:
    page = files["bsp.zprof"].with_suffix(".html")
    zorpkg("report", str(files["bsp.zprof"]), "--html", "-o", str(page))
    load(browser, page, "heatmap")
    canvas = browser.find_element(By.ID, "heatmap")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", canvas)
    webdriver.ActionChains(browser).move_to_element_with_offset(canvas, 0, 0).perform()
    tip = browser.execute_script("return document.querySelector('.heat .tip').textContent")
    assert "tile" in tip and "superstep" in tip and "work" in tip and "wait" in tip


def test_comparison_page(browser: webdriver.Chrome, files: dict[str, pathlib.Path]) -> None:
    base, next_ = str(files["bsp.zprof"]), str(files["bsp2.zprof"])
    page = files["bsp.zprof"].with_name("diff.html")
    gates = ("--fail-balance-drop", "0", "--fail-critical-path-above", "1000")
    text = zorpkg("diff", base, next_, *gates, check=False)
    written = zorpkg("diff", base, next_, *gates, "--html", "-o", str(page), check=False)
    assert written.returncode == text.returncode
    load(browser, page, "comparison")
    expected = tool_json("diff", base, next_)
    shown = figures(browser)
    assert shown["base_run_length"] == expected["run_length"]["base_cycles"]
    assert shown["next_run_length"] == expected["run_length"]["new_cycles"]
    assert shown["run_length_percent"] == pytest.approx(expected["run_length"]["percent"])
    assert shown["base_total"] == expected["total"]["base_cycles"]
    assert shown["load_balance_points"] == pytest.approx(expected["supersteps"]["load_balance_points"])
    assert shown["critical_path_percent"] == pytest.approx(expected["supersteps"]["critical_path_percent"])
    verdicts = browser.find_elements(By.CSS_SELECTOR, "[data-gate]")
    assert [v.get_attribute("data-gate").split()[0] for v in verdicts] == [
        "--fail-balance-drop", "--fail-critical-path-above"]
    assert verdicts[1].find_element(By.CSS_SELECTOR, ".verdict").text == "passed"
    assert blank_canvases(browser) == []
    check_sorting(browser, "kernels-table", 4)


def test_memory_pages(browser: webdriver.Chrome, files: dict[str, pathlib.Path]) -> None:
    package = str(files["sample.zpkg"])
    page = files["sample.zpkg"].with_name("memory.html")
    zorpkg("memory", package, "--html", "-o", str(page))
    load(browser, page, "memory")
    expected = tool_json("memory", package)
    shown = figures(browser)
    assert shown["tiles"] == expected["tile_count"]
    assert shown["used"] == expected["used"]
    assert shown["free"] == expected["free"]
    assert shown["fullest_tile"] == expected["fullest"]["physical_tile"]
    assert blank_canvases(browser) == []
    check_sorting(browser, "tiles-table", 1)

    page = files["sample.zpkg"].with_name("memory-change.html")
    zorpkg("memory", str(files["plain.zpkg"]), package, "--html", "-o", str(page))
    load(browser, page, "memory-change")
    assert figures(browser)["used"] == expected["used"]
    assert browser.find_elements(By.ID, "tile-changes-table")
    assert blank_canvases(browser) == []


def test_names_from_files_are_text(browser: webdriver.Chrome, files: dict[str, pathlib.Path]) -> None:
    report = files["evil.zprof"]
    pages = [report.with_suffix(".html"), report.with_name("evil-diff.html")]
    zorpkg("report", str(report), "--html", "-o", str(pages[0]))
    zorpkg("diff", str(files["bsp.zprof"]), str(report), "--html", "-o", str(pages[1]))
    for page, table in zip(pages, ["kernels-table", "kernels-table"]):
        load(browser, page, "escaping")  # no alert, no console error
        names = browser.execute_script(
            "return [...document.querySelectorAll('#' + arguments[0] + ' td.text')]"
            ".map(td => [td.textContent, td.title])", table)
        assert [EVIL, EVIL] in names
        assert browser.execute_script("return document.querySelectorAll('b').length") == 0
        assert browser.execute_script("return document.scripts.length") == 3


def test_history_page(browser: webdriver.Chrome, tmp_path: pathlib.Path) -> None:
    """Two models' trends with their change points, the change points as a sortable table,
    hovering a point names its run, and a model name and commit that hold markup show as text."""
    import csv

    from zor import runs

    history = runs.generate_history(tmp_path, models=["steady", "evil"], runs=40, tiles=4,
                                    supersteps=6, steps=[runs.Step("evil", 20, straggle=2000)])
    rows = list(csv.reader(history.manifest.open(newline="")))
    with history.manifest.open("w", newline="") as file:
        csv.writer(file).writerows(
            [rows[0]] + [[r[0], EVIL if r[1] == "evil" else r[1], EVIL + r[2], *r[3:]]
                         for r in rows[1:]])
    db = tmp_path / "runs.db"
    runs.index(db, manifest=history.manifest, workers=1)
    page = tmp_path / "history.html"
    done = subprocess.run([sys.executable, "-m", "zor.runs", "page", str(db), "-o", str(page)],
                          capture_output=True, text=True, check=True)
    assert done.stdout == f"wrote {page}\n"
    load(browser, page, "history")
    with runs.Runs(db) as index:
        found = index.regressions()
        shown = figures(browser)
        assert shown["runs"] == len(index.runs) == 80
        assert shown["models"] == 2
        assert shown["failed"] == 0
    assert shown["change_points"] == len(found) > 0
    assert set(found["model"]) == {EVIL}
    assert blank_canvases(browser) == []
    assert browser.execute_script("return document.querySelectorAll('b').length") == 0
    titles = browser.execute_script("return [...document.querySelectorAll('section h2')]"
                                    ".map(h => h.textContent)")
    assert EVIL in titles and "steady" in titles
    assert [EVIL, EVIL] in browser.execute_script(
        "return [...document.querySelectorAll('#regressions-table td.text')]"
        ".map(td => [td.textContent, td.title])")
    check_sorting(browser, "regressions-table", 9)
    # The marked point of the run length names its run: commit, time, path and its figures.
    model = titles.index(EVIL) - 1  # after the section of figures
    tip = browser.execute_script("""
        const chart = Chart.getChart('trend-' + arguments[0] + '-run_length');
        const index = chart.data.datasets[0].pointRadius.findIndex((r) => r > 2);
        chart.tooltip.setActiveElements([{ datasetIndex: 0, index: index }], { x: 0, y: 0 });
        chart.update();
        return { title: chart.tooltip.title, body: chart.tooltip.body.map((b) => b.lines).flat(),
                 after: chart.tooltip.afterBody };""", model)
    run = history.runs[40 + 20]
    # Chart.js draws a text's lines apart.
    assert "\n".join(tip["title"]) == f"commit {EVIL}{run.commit} \u00b7 {run.time[:10]} 00:00:00"
    assert tip["body"][0].startswith("run length: ") and tip["body"][0].endswith("(change point)")
    assert tip["after"][0] == run.path
    assert [line.split(":")[0] for line in tip["after"][1:]] == ["critical path", "load balance"]


def test_tooltip_names_are_text(browser: webdriver.Chrome, tmp_path: pathlib.Path) -> None:
    """The memory strip's tooltip names the binding under the pointer: markup in its name shows
    as text in the tooltip, which holds no element."""
    window = zor.Target.Zor21.tile_memory()
    base, size = window.start, window.size()
    package = zor.Application.create()
    package.tiles.append(zor.TileImage(
        physical_tile=0, entry_point=base,
        segments=[zor.Segment(address=base, memory_size=size // 2, data=b"", flags=5)]))
    package.weights.append(zor.Binding(name=EVIL, dtype="u8", shape=[size // 4], slices=[
        zor.RegionSlice(tile=0, tile_address=base + size // 2, file_offset=0, size=size // 4)]))
    package.write(tmp_path / "evil.zpkg")
    page = tmp_path / "evil-memory.html"
    zorpkg("memory", str(tmp_path / "evil.zpkg"), "--html", "-o", str(page))
    load(browser, page, "escaping-tooltip")
    canvas = browser.find_element(By.ID, "layout-strip")
    browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", canvas)
    # From the strip's middle (the window's middle) to five eighths of it: inside the binding.
    webdriver.ActionChains(browser).move_to_element_with_offset(
        canvas, canvas.size["width"] // 8, 0).perform()
    tip = browser.execute_script(
        "const tip = document.querySelector('.strip .tip');"
        "return [tip.textContent, tip.children.length]")
    shown = EVIL[:59] + "\u2026"  # names past 60 characters are cut
    assert f"weight {shown} [0x{base + size // 2:x}, 0x{base + size * 3 // 4:x})" in tip[0]
    assert tip[1] == 0
    assert browser.execute_script("return document.querySelectorAll('b').length") == 0
