"""The browser's side of play_page_test.sh: opens the play address the
agent opens, clicks as a player does and reads what the page shows."""
import os
import sys
import time

from webdriver import Browser

SERVICE = os.environ["SERVICE"]
DIR = os.environ["DIR"]
ROW = "tr[data-pid='42'] "


def wait_text(browser, css, wanted, limit, seen=None):
    end = time.time() + limit
    last = None
    while time.time() < end:
        text = browser.text(css)
        if text != last:
            last = text
            if seen is not None:
                seen.append(text)
        if text in wanted:
            return text
        time.sleep(0.1)
    raise SystemExit("FAIL: %s shows %r, not %s, after %d s" % (css, last, wanted, limit))


def main():
    browser = Browser(DIR)
    try:
        browser.open(SERVICE + "/accesspoint/?accesspoint=test&pid=42&reason=games")
        wait_text(browser, "#agent", ["agent connected"], 60)
        title = browser.text(ROW + "[data-col=title]")
        if title != "Demo Game (42)":
            raise SystemExit("FAIL: the page lists %r for pid 42" % title)
        link = browser.attribute("#link", "href") or ""
        if not link.startswith("nubrix:link:1001:") or len(link.split(":")[-1]) != 64:
            raise SystemExit("FAIL: the account link is %r" % link)
        print("page lists Demo Game; agent connected; account link %s…" % link[:24])

        browser.click(ROW + "button[data-action=install]")
        seen = []
        wait_text(browser, ROW + "[data-col=state]", ["installed"], 120, seen)
        print("install: the page showed %s" % " -> ".join(seen))
        progress = browser.attribute(ROW + "[data-col=bar]", "style") or ""
        if "100%" not in progress:
            raise SystemExit("FAIL: the progress bar of an installed game is %r" % progress)
        if not os.path.isfile(os.path.join(DIR, "home", "Games", "Demo Game", "demo-game")):
            raise SystemExit("FAIL: the page says installed, but the game is not on disk")

        browser.click(ROW + "button[data-action=play]")
        wait_text(browser, ROW + "[data-col=state]", ["running"], 60)
        print("play: the page shows running")
        shot = os.environ.get("PLAY_PAGE_SCREENSHOT")
        if shot:
            browser.screenshot(shot)
            print("screenshot: %s" % shot)
        wait_text(browser, ROW + "[data-col=state]", ["installed"], 60)
        with open(os.path.join(DIR, "played.txt")) as f:
            print("the game ran and ended: %s" % f.read().strip())
    finally:
        browser.close()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    sys.exit(main())
