// Qt Quick Test of the update pages: for each state the texts and buttons shown, that the buttons call the right
// slots, that nothing overlaps at the fixed size, and a picture of each state for review.
import QtQuick 2.12
import QtTest 1.2

Item {
    id: root
    width: 560
    height: 400

    Loader {
        id: loader
    }

    TestCase {
        id: testCase
        name: "UpdatePages"
        when: windowShown

        readonly property var bodyItems: ["heading", "versions", "busy", "offer", "message", "progress",
                                          "runningNotice", "websiteLink", "manualDownloadLink"]
        readonly property var buttons: ["skipButton", "updateNowButton", "remindLaterButton", "okButton",
                                        "retryCheckButton", "retryDownloadButton", "installButton", "startButton",
                                        "cancelDownloadButton", "cancelInstallButton", "laterButton",
                                        "closeDoneButton"]

        function load(pageFile) {
            loader.source = "";
            loader.source = "qrc:/quick/qml/" + pageFile;
            verify(loader.item !== null, "page " + pageFile + " loads");
            return loader.item;
        }

        function item(name) {
            var found = findChild(loader.item, name);
            verify(found !== null, "item " + name + " exists");
            return found;
        }

        // Visible means visible on screen: the item and every parent up to the page.
        function shown(name) {
            var found = findChild(loader.item, name);
            return found !== null && found.visible && found.width > 0 && found.height > 0;
        }

        function rect(target) {
            var p = target.mapToItem(loader.item, 0, 0);
            return { x: p.x, y: p.y, w: target.width, h: target.height };
        }

        function overlaps(a, b) {
            return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
        }

        // Nothing visible overlaps anything else, everything lies inside the page, the body above the buttons.
        function checkLayout(tag) {
            settle();
            var page = loader.item;
            var footerTop = page.height - 63;
            var seen = [];
            var names = bodyItems.concat(buttons);
            for (var i = 0; i < names.length; ++i) {
                if (!shown(names[i]))
                    continue;
                var r = rect(findChild(page, names[i]));
                // What a text paints counts, not its box: a zero-height box, or a long word past its width.
                var target = findChild(page, names[i]);
                if (target.paintedHeight !== undefined) {
                    r.h = Math.max(r.h, target.paintedHeight);
                    r.w = Math.max(r.w, target.paintedWidth);
                }
                verify(r.x >= 0 && r.y >= 0 && r.x + r.w <= page.width && r.y + r.h <= page.height,
                       tag + ": " + names[i] + " inside the page " + JSON.stringify(r));
                if (bodyItems.indexOf(names[i]) >= 0)
                    verify(r.y + r.h <= footerTop, tag + ": " + names[i] + " above the buttons " + JSON.stringify(r));
                for (var j = 0; j < seen.length; ++j)
                    verify(!overlaps(r, seen[j].r), tag + ": " + names[i] + " overlaps " + seen[j].name);
                seen.push({ name: names[i], r: r });
            }
        }

        // Lets the page lay out and draw what it was just sent (rows and columns place their items on polish).
        function settle() {
            wait(60);
        }

        // Saves a picture of the page for review, after checking on that picture what the user sees: the heading
        // lies inside the page and its text is drawn there (dark text on the white page).
        function shoot(tag) {
            settle();
            var image = grabImage(loader.item);
            image.save(artifactDir + "/page_" + tag + ".png");
            var heading = item("heading");
            verify(heading.visible && heading.text.length > 0, tag + ": a heading is shown");
            var box = rect(heading);
            box.w = Math.max(box.w, heading.paintedWidth);
            box.h = Math.max(box.h, heading.paintedHeight);
            verify(box.x >= 0 && box.y >= 0 && box.x + box.w <= image.width && box.y + box.h <= image.height,
                   tag + ": the heading lies inside the page " + JSON.stringify(box));
            var inked = 0;
            for (var y = Math.floor(box.y); y < box.y + box.h; ++y) {
                for (var x = Math.floor(box.x); x < box.x + box.w; ++x) {
                    if (image.red(x, y) + image.green(x, y) + image.blue(x, y) < 3 * 128)
                        ++inked;
                }
            }
            verify(inked > 50, tag + ": the heading \"" + heading.text + "\" is drawn (" + inked + " dark pixels)");
        }

        function offer() {
            cview.SetVersionType("Official", "Beta");
            cview.SetVersion("1.0.0.1", "2.0.0.4");
            cview.SetUpdateInfo("<h3>Version 2.0</h3><ul><li>Faster start</li><li>Fixed the audio delay</li>"
                                + "<li>New presets for phones and tablets</li></ul>");
            cview.downloadUrlChanged("https://files.example/Kavrin_setup.exe");
            cview.websiteChanged("https://www.example/");
        }

        function init() {
            cview.setProductName("Kavrin");
            cview.takeCalls();
        }

        function test_page_loads_at_its_size() {
            var page = load("UpdateVersion_zovup.qml");
            compare(page.width, 560);
            compare(page.height, 400);
            compare(cview.takeCalls(), ["cview.setSize(560,400)"]);
        }

        // One row per state: what the controller sends, what the page shows, and which slot each button calls.
        function test_states_data() {
            return [
                { tag: "CHECKING", send: function() { cview.SetVersionType("Official", ""); cview.SetVersion("1.0.0.1", ""); },
                  visible: ["laterButton", "busy", "versions"], heading: "Checking for updates",
                  texts: { installedVersion: "1.0.0.1 (Official)" },
                  clicks: { laterButton: "cview.onClosed", closeButton: "cview.onClosed", minimizeButton: "cview.onMinimized" } },
                { tag: "CHECKINGFAIL", send: function() { cview.websiteChanged("https://www.example/"); cview.stateChanged("CHECKINGFAIL"); },
                  visible: ["retryCheckButton", "laterButton", "websiteLink", "message"], heading: "Could not check for updates",
                  texts: { message: "could not be reached" },
                  clicks: { websiteLink: "mainWindow.openDownloadPage(https://www.example/)", laterButton: "cview.onClosed",
                            retryCheckButton: "mainWindow.onCheckError" } },
                { tag: "NOTDOWNLOAD_offer", send: function() { offer(); cview.stateChanged("NOTDOWNLOAD"); },
                  visible: ["updateNowButton", "remindLaterButton", "skipButton", "offer", "versions"],
                  heading: "A new version of Kavrin is available",
                  texts: { installedVersion: "1.0.0.1 (Official)", newVersion: "2.0.0.4 (Beta)", changesText: "Faster start" },
                  clicks: { skipButton: "cview.onSkip", remindLaterButton: "cview.onRemindLater",
                            closeButton: "cview.onClosed", updateNowButton: "cview.onUpdateNow" } },
                { tag: "NOTDOWNLOAD_offer_picture",
                  send: function() { offer(); cview.enableAd(true); cview.adUrl(pictureFile); cview.stateChanged("NOTDOWNLOAD"); },
                  visible: ["updateNowButton", "remindLaterButton", "skipButton", "offer", "adBox"],
                  heading: "A new version",
                  texts: {},
                  clicks: { adImage: "mainWindow.onAdImageClicked", adCloseButton: "cview.onCloseAd" } },
                { tag: "NOTDOWNLOAD_latest", send: function() {
                      cview.SetVersionType("Official", "Official"); cview.SetVersion("1.0.0.1", "1.0.0.1"); cview.stateChanged("NOTDOWNLOAD"); },
                  visible: ["okButton", "versions", "message"], heading: "Kavrin is up to date",
                  texts: { message: "latest version", installedVersion: "1.0.0.1 (Official)" },
                  clicks: { okButton: "cview.onOk" } },
                { tag: "DOWNLOAD", send: function() {
                      offer(); cview.stateChanged("DOWNLOAD"); cview.totalSizeSet(46080); cview.doneSizeSet(12800);
                      cview.downloadSpeedChanged("125 "); },
                  visible: ["cancelDownloadButton", "progress"], heading: "Downloading Kavrin 2.0.0.4",
                  texts: { progressText: "12.5 MB of 45.0 MB", speedText: "125 KB/s" },
                  clicks: { closeButton: "cview.onDownloadCancel", cancelDownloadButton: "cview.onDownloadCancel" } },
                { tag: "DOWNLOAD_large", send: function() {
                      offer(); cview.stateChanged("DOWNLOAD"); cview.totalSizeSet(3145728); cview.doneSizeSet(2621440);
                      cview.downloadSpeedChanged("2048 "); },
                  visible: ["cancelDownloadButton", "progress"], heading: "Downloading",
                  texts: { progressText: "2.50 GB of 3.00 GB", speedText: "2048 KB/s" }, clicks: {} },
                { tag: "DOWNLOADFAIL", send: function() { offer(); cview.stateChanged("DOWNLOADFAIL"); },
                  visible: ["retryDownloadButton", "cancelDownloadButton", "manualDownloadLink", "message"],
                  heading: "The download did not complete", texts: { message: "Retry continues" },
                  clicks: { manualDownloadLink: "mainWindow.openZovDownloadPage(https://files.example/Kavrin_setup.exe)",
                            cancelDownloadButton: "cview.onDownloadCancel", retryDownloadButton: "cview.onDownloadRetry" } },
                { tag: "VERIFYFAIL", send: function() { offer(); cview.stateChanged("VERIFYFAIL"); },
                  visible: ["cancelDownloadButton", "websiteLink", "message"],
                  heading: "The update could not be verified", texts: { message: "signature" },
                  clicks: { websiteLink: "mainWindow.openDownloadPage(https://www.example/)",
                            cancelDownloadButton: "cview.onDownloadCancel", closeButton: "cview.onDownloadCancel" } },
                { tag: "DOWNLOADSUCCESS", send: function() { offer(); cview.stateChanged("DOWNLOADSUCCESS"); },
                  visible: ["installButton", "laterButton", "message"], heading: "Ready to install Kavrin 2.0.0.4",
                  texts: { message: "close Kavrin" },
                  clicks: { laterButton: "cview.onClosed", installButton: "cview.onInstall" } },
                { tag: "INSTALLING", send: function() { offer(); cview.stateChanged("INSTALLING"); cview.installPercentSet(40); },
                  visible: ["progress", "message"], heading: "Installing Kavrin 2.0.0.4",
                  texts: { progressText: "40 %" }, clicks: { closeButton: "cview.onInstallCancel" } },
                { tag: "INSTALLFAIL", send: function() { offer(); cview.stateChanged("INSTALLFAIL"); },
                  visible: ["retryDownloadButton", "cancelInstallButton", "manualDownloadLink", "message"],
                  heading: "The installation failed", texts: { message: "was not changed" },
                  clicks: { cancelInstallButton: "cview.onInstallCancel", retryDownloadButton: "cview.onDownloadRetry" } },
                { tag: "INSTALLSUCCESS", send: function() { offer(); cview.stateChanged("INSTALLSUCCESS"); },
                  visible: ["startButton", "closeDoneButton", "message"], heading: "Update complete",
                  texts: { message: "Kavrin 2.0.0.4 has been installed" },
                  clicks: { closeDoneButton: "cview.onOk", closeButton: "cview.onOk", startButton: "mainWindow.runZov" } },
                { tag: "INSTALLSUCCESS_EXIT_ZOV", send: function() { offer(); cview.stateChanged("INSTALLSUCCESS_EXIT_ZOV"); },
                  visible: ["okButton", "runningNotice", "message"], heading: "Update complete",
                  texts: { runningNoticeText: "Kavrin is still running" },
                  clicks: { okButton: "cview.onOk" } },
            ];
        }

        function test_states(data) {
            load("UpdateVersion_zovup.qml");
            data.send();
            cview.stateChanged("");  // an empty name changes nothing
            cview.takeCalls();
            settle();
            verify(item("heading").text.indexOf(data.heading) === 0, data.tag + " heading: " + item("heading").text);
            for (var n in data.texts)
                verify(item(n).text.indexOf(data.texts[n]) >= 0, data.tag + " " + n + ": " + item(n).text);
            for (var b = 0; b < buttons.length; ++b)
                compare(shown(buttons[b]), data.visible.indexOf(buttons[b]) >= 0, data.tag + " button " + buttons[b]);
            for (var v = 0; v < data.visible.length; ++v)
                verify(shown(data.visible[v]), data.tag + " shows " + data.visible[v]);
            shoot(data.tag);
            checkLayout(data.tag);
            // Each click on a fresh page in the same state: a button may change the page's state.
            for (var name in data.clicks) {
                load("UpdateVersion_zovup.qml");
                data.send();
                cview.takeCalls();
                settle();
                mouseClick(item(name));
                compare(cview.takeCalls(), [data.clicks[name]], data.tag + " click " + name);
            }
        }

        // Actions the page follows by itself: checking again, installing, retrying a download.
        function test_page_moves_on_after_an_action_data() {
            return [
                { tag: "check again", state: "CHECKINGFAIL", button: "retryCheckButton", after: "Checking for updates" },
                { tag: "install", state: "DOWNLOADSUCCESS", button: "installButton", after: "Installing" },
                { tag: "retry download", state: "DOWNLOADFAIL", button: "retryDownloadButton", after: "Downloading" },
                { tag: "download again", state: "INSTALLFAIL", button: "retryDownloadButton", after: "Downloading" },
            ];
        }

        function test_page_moves_on_after_an_action(data) {
            load("UpdateVersion_zovup.qml");
            offer();
            cview.stateChanged(data.state);
            settle();
            mouseClick(item(data.button));
            verify(item("heading").text.indexOf(data.after) === 0, data.tag + ": " + item("heading").text);
        }

        // A version of 255 characters without a space, the longest the service may send, is elided wherever the
        // page shows it: nothing runs past the page, and each text that carries it is cut.
        function test_long_version_is_elided_data() {
            return [
                { tag: "NOTDOWNLOAD", elided: ["installedVersion", "newVersion"] },
                { tag: "DOWNLOAD", elided: ["heading"] },
                { tag: "DOWNLOADSUCCESS", elided: ["heading"] },
                { tag: "INSTALLING", elided: ["heading"] },
                { tag: "INSTALLSUCCESS", elided: ["message"] },
                { tag: "INSTALLSUCCESS_EXIT_ZOV", elided: ["message"] },
            ];
        }

        function test_long_version_is_elided(data) {
            load("UpdateVersion_zovup.qml");
            var digits = "";
            while (digits.length < 253)
                digits += "0123456789";
            cview.SetVersionType("Official", "Official");
            cview.SetVersion("1." + digits.substring(0, 253), "2." + digits.substring(0, 253));
            cview.stateChanged(data.tag);
            checkLayout("long version " + data.tag);
            for (var i = 0; i < data.elided.length; ++i)
                verify(item(data.elided[i]).truncated, data.tag + ": " + data.elided[i] + " is elided");
            shoot("long_version_" + data.tag);
        }

        // The title bar moves the frameless window; its buttons stay buttons.
        function test_title_bar_drag_moves_the_window() {
            load("UpdateVersion_zovup.qml");
            cview.stateChanged("NOTDOWNLOAD");
            settle();
            cview.takeCalls();
            var bar = item("titleDrag");
            mousePress(bar, 200, 20);
            mouseMove(bar, 240, 50);
            mouseRelease(bar, 240, 50);
            compare(cview.takeCalls(), ["mainWindow.startWindowMove", "mainWindow.moveWindowBy(40,30)"]);
            mouseClick(item("minimizeButton"));
            compare(cview.takeCalls(), ["cview.onMinimized"]);
        }

        function test_closing_the_picture_hides_it() {
            load("UpdateVersion_zovup.qml");
            offer();
            cview.enableAd(true);
            cview.adUrl(pictureFile);
            cview.stateChanged("NOTDOWNLOAD");
            settle();
            cview.takeCalls();
            verify(shown("adBox"));
            mouseClick(item("adCloseButton"));
            verify(!shown("adBox"));
            compare(cview.takeCalls(), ["cview.onCloseAd"]);
        }

        function test_wheel_scrolls_the_changes() {
            load("UpdateVersion_zovup.qml");
            var lines = "";
            for (var i = 0; i < 40; ++i)
                lines += "<li>Change number " + i + "</li>";
            cview.SetVersion("1.0", "2.0");
            cview.SetUpdateInfo("<ul>" + lines + "</ul>");
            cview.stateChanged("NOTDOWNLOAD");
            settle();
            var text = item("changesText");
            var flick = text.parent.parent;
            compare(flick.contentY, 0);
            mouseWheel(item("offer"), item("offer").width / 3, item("offer").height / 2, 0, -240);
            verify(flick.contentY > 0, "scrolled to " + flick.contentY);
            shoot("NOTDOWNLOAD_long_changes");
        }

        function test_edition_page() {
            cview.setProductName("Pellix");
            var page = load("UpdateVersionPellix_zovup.qml");
            offer();
            cview.stateChanged("NOTDOWNLOAD");
            verify(item("heading").text.indexOf("A new version of Pellix is available") === 0, item("heading").text);
            verify(page.accent !== load("UpdateVersion_zovup.qml").accent);
            load("UpdateVersionPellix_zovup.qml");
            offer();
            cview.stateChanged("NOTDOWNLOAD");
            checkLayout("edition");
            shoot("edition_NOTDOWNLOAD");
            cview.takeCalls();
            mouseClick(item("updateNowButton"));
            compare(cview.takeCalls(), ["cview.onUpdateNow"]);
        }
    }
}
