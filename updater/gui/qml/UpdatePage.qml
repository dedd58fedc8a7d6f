// The update dialog's page: shows what the controller reports for each state and calls its slots.
// The controller is reached through the context properties "cview" (the view) and "mainWindow" (the dialog).
// Every text is plain, whatever it holds, except the list of changes: the controller hands that over as rich text
// reduced to formatting, and the page's engine fetches nothing from the network.
import QtQuick 2.12
import QtQuick.Layouts 1.12
import QtQuick.Controls 2.12
import QmlEx 1.0

Rectangle {
    id: page
    objectName: "updatePage"
    width: 560
    height: 400
    color: "#ffffff"
    border.color: "#9aa7b8"
    border.width: 1

    // Branding, set by the page files.
    property color accent: "#1e6fd9"
    property string brandFallback: "Kavrin"

    // What the controller has told the page.
    property string pageState: "CHECKING"
    property string userVersion: ""
    property string latestVersion: ""
    property string userVersionType: ""
    property string newVersionType: ""
    property string updateInfo: ""
    property bool userCheck: true
    property real totalKb: 0
    property real doneKb: 0
    property real installPercent: 0
    property string speedText: ""
    property string downloadUrl: ""
    property string website: ""
    property bool adEnabled: false
    property string adSource: ""  // the picture's address: the view's own picture, or a file in the pages' tests
    property bool adClosed: false

    readonly property string productName: {
        var name = cview.getProductName();
        if (name.length === 0)
            return brandFallback;
        return name.replace(/\.exe$/i, "");
    }
    readonly property bool hasNewVersion: latestVersion.length > 0 && latestVersion !== userVersion
    readonly property string offeredVersion: latestVersion.length > 0 ? latestVersion : userVersion

    function versionLabel(version, type) {
        if (version.length === 0)
            return "–";
        return type.length > 0 ? version + " (" + type + ")" : version;
    }
    function sizeText(kb) {
        if (kb >= 1024 * 1024)
            return (kb / 1024 / 1024).toFixed(2) + " GB";
        if (kb >= 1024)
            return (kb / 1024).toFixed(1) + " MB";
        return Math.round(kb) + " KB";
    }
    // The close button of the title bar leaves the way the current state's cancel action does.
    function closeAction() {
        switch (pageState) {
        case "DOWNLOAD":
        case "DOWNLOADFAIL":
        case "VERIFYFAIL":
            cview.onDownloadCancel(); break;
        case "INSTALLING":
        case "INSTALLFAIL":
            cview.onInstallCancel(); break;
        case "INSTALLSUCCESS":
        case "INSTALLSUCCESS_EXIT_ZOV":
            cview.onOk(); break;
        default:
            cview.onClosed(); break;
        }
    }

    // Several of the view's signals begin with a capital letter, which QML handler names cannot address, so
    // every handler is connected explicitly, and disconnected again when the page goes away.
    function onViewState(strState) { if (strState.length > 0) page.pageState = strState; }
    function onViewVersion(strUserVersion, strLatestVersion) {
        page.userVersion = strUserVersion;
        page.latestVersion = strLatestVersion;
    }
    function onViewVersionType(strUserVersionType, strNewVersionType) {
        page.userVersionType = strUserVersionType;
        page.newVersionType = strNewVersionType;
    }
    function onViewUpdateInfo(strUpdateInfo) { page.updateInfo = strUpdateInfo; }
    function onViewUserCheck(bUserCheckUpdate) { page.userCheck = bUserCheckUpdate; }
    function onViewTotalSize(size) { page.totalKb = size; }
    function onViewDoneSize(size) { page.doneKb = size; }
    function onViewInstallPercent(dProgress) { page.installPercent = dProgress; }
    function onViewSpeed(strSpeed) { page.speedText = strSpeed.trim(); }
    function onViewDownloadUrl(strUrl) { page.downloadUrl = strUrl; }
    function onViewWebsite(strWedsite) { page.website = strWedsite; }
    function onViewEnableAd(bEnabled) { page.adEnabled = bEnabled; }
    function onViewAdUrl(strAdUrl) { page.adSource = strAdUrl; }
    function onViewTitle(strTitle) { titleText.text = strTitle; }

    readonly property var viewSignals: [
        [cview.stateChanged, onViewState], [cview.SetVersion, onViewVersion],
        [cview.SetVersionType, onViewVersionType], [cview.SetUpdateInfo, onViewUpdateInfo],
        [cview.SetUserCheckUpdate, onViewUserCheck], [cview.totalSizeSet, onViewTotalSize],
        [cview.doneSizeSet, onViewDoneSize], [cview.installPercentSet, onViewInstallPercent],
        [cview.downloadSpeedChanged, onViewSpeed], [cview.downloadUrlChanged, onViewDownloadUrl],
        [cview.websiteChanged, onViewWebsite], [cview.enableAd, onViewEnableAd], [cview.adUrl, onViewAdUrl],
        [cview.setTitle, onViewTitle]
    ]

    // The view is a window too, whose own setTitle method can hide the signal of that name; a signal that cannot
    // be reached is left out rather than stopping the page.
    function eachViewSignal(action) {
        for (var i = 0; i < viewSignals.length; ++i) {
            try {
                viewSignals[i][0][action](viewSignals[i][1]);
            } catch (error) {
            }
        }
    }
    Component.onCompleted: {
        eachViewSignal("connect");
        cview.setSize(width, height);
    }
    Component.onDestruction: eachViewSignal("disconnect")

    // ---- title bar ----
    Rectangle {
        id: titleBar
        x: 1; y: 1
        width: parent.width - 2
        height: 44
        color: page.accent

        // The window has no frame: dragging the title bar moves it, through the window system where it can, else
        // by the drag's offset (the point that was grabbed stays under the pointer).
        MouseArea {
            objectName: "titleDrag"
            anchors.fill: parent
            property point grabbed
            property bool byOffset: false
            onPressed: {
                grabbed = Qt.point(mouse.x, mouse.y);
                byOffset = !mainWindow.startWindowMove();
            }
            onPositionChanged: {
                if (byOffset)
                    mainWindow.moveWindowBy(mouse.x - grabbed.x, mouse.y - grabbed.y);
            }
        }
        Image {
            id: titleIcon
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 22; height: 22
            source: "images/Sornet.png"
            smooth: true
        }
        Text {
            id: titleText
            objectName: "titleText"
            textFormat: Text.PlainText
            anchors.left: titleIcon.right
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Live Update") + " – " + page.productName
            color: "#ffffff"
            font.pixelSize: 14
            font.bold: true
        }
        Row {
            anchors.right: parent.right
            anchors.top: parent.top
            height: parent.height
            Repeater {
                model: [{ name: "minimizeButton", glyph: "–" }, { name: "closeButton", glyph: "✕" }]
                Rectangle {
                    objectName: modelData.name
                    width: 44; height: titleBar.height
                    color: glyphArea.containsMouse ? Qt.lighter(page.accent, 1.25) : "transparent"
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: modelData.glyph
                        color: "#ffffff"
                        font.pixelSize: 16
                    }
                    MouseArea {
                        id: glyphArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: modelData.name === "minimizeButton" ? cview.onMinimized() : page.closeAction()
                    }
                }
            }
        }
    }

    // ---- body ----
    Item {
        id: body
        anchors.top: titleBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top
        anchors.margins: 24
        anchors.topMargin: 20

        // Texts that carry a version from the service break anywhere and are elided: a version may be 255
        // characters without a space.
        Text {
            id: heading
            objectName: "heading"
            textFormat: Text.PlainText
            width: parent.width
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.pixelSize: 19
            font.bold: true
            color: "#1b2533"
            text: {
                switch (page.pageState) {
                case "CHECKING": return qsTr("Checking for updates…");
                case "CHECKINGFAIL": return qsTr("Could not check for updates");
                case "NOTDOWNLOAD":
                    return page.hasNewVersion ? qsTr("A new version of %1 is available").arg(page.productName)
                                              : qsTr("%1 is up to date").arg(page.productName);
                case "DOWNLOAD": return qsTr("Downloading %1 %2").arg(page.productName).arg(page.offeredVersion);
                case "DOWNLOADFAIL": return qsTr("The download did not complete");
                case "VERIFYFAIL": return qsTr("The update could not be verified");
                case "DOWNLOADSUCCESS": return qsTr("Ready to install %1 %2").arg(page.productName).arg(page.offeredVersion);
                case "INSTALLING": return qsTr("Installing %1 %2").arg(page.productName).arg(page.offeredVersion);
                case "INSTALLFAIL": return qsTr("The installation failed");
                case "INSTALLSUCCESS":
                case "INSTALLSUCCESS_EXIT_ZOV": return qsTr("Update complete");
                }
                return "";
            }
        }

        // Installed and offered versions with their types.
        GridLayout {
            id: versions
            objectName: "versions"
            anchors.top: heading.bottom
            anchors.topMargin: 14
            anchors.left: parent.left
            anchors.right: parent.right
            columns: 2
            columnSpacing: 16
            rowSpacing: 4
            visible: page.pageState === "CHECKING" || page.pageState === "NOTDOWNLOAD"
            Text { textFormat: Text.PlainText; text: qsTr("Installed version:"); color: "#5a6678"; font.pixelSize: 13 }
            Text {
                objectName: "installedVersion"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                elide: Text.ElideRight
                text: page.versionLabel(page.userVersion, page.userVersionType)
                color: "#1b2533"; font.pixelSize: 13
            }
            Text {
                textFormat: Text.PlainText
                text: qsTr("New version:"); color: "#5a6678"; font.pixelSize: 13
                visible: page.hasNewVersion
            }
            Text {
                objectName: "newVersion"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                elide: Text.ElideRight
                visible: page.hasNewVersion
                text: page.versionLabel(page.latestVersion, page.newVersionType)
                color: page.accent; font.pixelSize: 13; font.bold: true
            }
        }

        BusyIndicator {
            objectName: "busy"
            anchors.top: versions.bottom
            anchors.topMargin: 24
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48; height: 48
            running: visible
            visible: page.pageState === "CHECKING"
        }

        // The list of changes and the recommendation picture, for an offered version.
        Item {
            id: offer
            objectName: "offer"
            anchors.top: versions.bottom
            anchors.topMargin: 14
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: page.pageState === "NOTDOWNLOAD" && page.hasNewVersion

            Text {
                id: changesTitle
                textFormat: Text.PlainText
                text: qsTr("What's new")
                font.pixelSize: 13; font.bold: true; color: "#1b2533"
            }
            Rectangle {
                id: changesBox
                anchors.top: changesTitle.bottom
                anchors.topMargin: 6
                anchors.left: parent.left
                anchors.right: adBox.visible ? adBox.left : parent.right
                anchors.rightMargin: adBox.visible ? 12 : 0
                anchors.bottom: parent.bottom
                color: "#f5f7fa"
                border.color: "#dde3ea"
                radius: 4
                clip: true

                Flickable {
                    id: changesFlick
                    anchors.fill: parent
                    anchors.margins: 10
                    contentHeight: changesText.paintedHeight
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: false
                    ScrollBar.vertical: ScrollBar { policy: changesFlick.contentHeight > changesFlick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
                    Text {
                        id: changesText
                        objectName: "changesText"
                        width: changesFlick.width - 12
                        text: page.updateInfo
                        // Formatting only (formatting_only_html): no picture, style sheet or link target.
                        textFormat: Text.RichText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: "#243042"
                    }
                }
                // Wheel turns reach the list through a WheelArea, so the page scrolls the same way everywhere.
                WheelArea {
                    id: changesWheel
                    anchors.fill: parent
                    onVerticalWheel: {
                        var bottom = Math.max(0, changesFlick.contentHeight - changesFlick.height);
                        changesFlick.contentY = Math.max(0, Math.min(bottom, changesFlick.contentY - delta / 2));
                    }
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.NoButton
                        onWheel: changesWheel.verticalWheel(wheel.angleDelta.y)
                    }
                }
            }

            Item {
                id: adBox
                objectName: "adBox"
                anchors.top: changesBox.top
                anchors.right: parent.right
                width: 168
                height: 126
                visible: page.adEnabled && page.adSource.length > 0 && !page.adClosed
                Image {
                    id: adImage
                    objectName: "adImage"
                    anchors.fill: parent
                    source: page.adSource
                    // Decoded at the size shown, not at the file's size.
                    sourceSize.width: width
                    sourceSize.height: height
                    fillMode: Image.PreserveAspectFit
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: mainWindow.onAdImageClicked()
                    }
                }
                Rectangle {
                    objectName: "adCloseButton"
                    anchors.top: parent.top
                    anchors.right: parent.right
                    width: 20; height: 20; radius: 10
                    color: "#99000000"
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: "✕"; color: "#ffffff"; font.pixelSize: 11
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: { page.adClosed = true; cview.onCloseAd(); }
                    }
                }
            }
        }

        // A message under the heading for the states that explain something.
        Text {
            id: message
            objectName: "message"
            textFormat: Text.PlainText
            anchors.top: page.pageState === "NOTDOWNLOAD" ? versions.bottom : heading.bottom
            anchors.topMargin: 14
            width: parent.width
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.pixelSize: 13
            lineHeight: 1.2
            color: "#3a4658"
            visible: text.length > 0
            text: {
                switch (page.pageState) {
                case "CHECKINGFAIL":
                    return qsTr("The update service could not be reached. Check your internet connection and try again.");
                case "NOTDOWNLOAD":
                    return page.hasNewVersion ? "" : qsTr("You are using the latest version.");
                case "DOWNLOADFAIL":
                    return qsTr("The connection was lost or a file did not arrive intact. What was already downloaded is kept: Retry continues where it stopped.");
                case "VERIFYFAIL":
                    return qsTr("The update offered does not carry the publisher's valid signature, so it was not installed and %1 was not changed. Get the update from the %1 website.").arg(page.productName);
                case "DOWNLOADSUCCESS":
                    return qsTr("The update has been downloaded and verified. Please close %1 before you install it.").arg(page.productName);
                case "INSTALLING":
                    return qsTr("Please wait while the update is installed.");
                case "INSTALLFAIL":
                    return qsTr("%1 was not changed. Download the update again and retry, or get the full setup from the website.").arg(page.productName);
                case "INSTALLSUCCESS":
                    return qsTr("%1 %2 has been installed.").arg(page.productName).arg(page.offeredVersion);
                case "INSTALLSUCCESS_EXIT_ZOV":
                    return qsTr("%1 %2 has been installed.").arg(page.productName).arg(page.offeredVersion);
                }
                return "";
            }
        }

        // Download and install progress.
        Column {
            id: progress
            objectName: "progress"
            anchors.top: page.pageState === "DOWNLOAD" ? heading.bottom : message.bottom
            anchors.topMargin: 22
            width: parent.width
            spacing: 8
            visible: page.pageState === "DOWNLOAD" || page.pageState === "INSTALLING"
            ProgressLine {
                objectName: "progressBar"
                width: parent.width
                accent: page.accent
                value: page.pageState === "DOWNLOAD" ? (page.totalKb > 0 ? page.doneKb / page.totalKb : 0)
                                                     : page.installPercent / 100
            }
            Item {
                width: parent.width
                height: 18
                Text {
                    objectName: "progressText"
                    textFormat: Text.PlainText
                    anchors.left: parent.left
                    font.pixelSize: 13
                    color: "#3a4658"
                    text: page.pageState === "DOWNLOAD"
                          ? (page.totalKb > 0 ? qsTr("%1 of %2").arg(page.sizeText(page.doneKb)).arg(page.sizeText(page.totalKb))
                                              : qsTr("Preparing the download…"))
                          : qsTr("%1 %").arg(Math.round(page.installPercent))
                }
                Text {
                    objectName: "speedText"
                    textFormat: Text.PlainText
                    anchors.right: parent.right
                    font.pixelSize: 13
                    color: "#3a4658"
                    visible: page.pageState === "DOWNLOAD" && page.speedText.length > 0
                    text: qsTr("%1 KB/s").arg(page.speedText)
                }
            }
        }

        // The main application still runs: the new version takes effect after a restart.
        Rectangle {
            objectName: "runningNotice"
            anchors.top: message.bottom
            anchors.topMargin: 18
            width: parent.width
            height: noticeText.implicitHeight + 24
            radius: 4
            color: "#fff6e0"
            border.color: "#f0c36d"
            visible: page.pageState === "INSTALLSUCCESS_EXIT_ZOV"
            Text {
                id: noticeText
                objectName: "runningNoticeText"
                textFormat: Text.PlainText
                anchors.fill: parent
                anchors.margins: 12
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: "#6b4a00"
                text: qsTr("%1 is still running. Close it and start it again to use the new version.").arg(page.productName)
            }
        }

        // Web links of the failure states and of the offer.
        LinkText {
            objectName: "websiteLink"
            anchors.top: message.bottom
            anchors.topMargin: 14
            accent: page.accent
            visible: (page.pageState === "CHECKINGFAIL" || page.pageState === "VERIFYFAIL") && page.website.length > 0
            text: qsTr("Visit the %1 website").arg(page.productName)
            onClicked: mainWindow.openDownloadPage(page.website)
        }
        LinkText {
            objectName: "manualDownloadLink"
            anchors.top: message.bottom
            anchors.topMargin: 14
            accent: page.accent
            visible: (page.pageState === "DOWNLOADFAIL" || page.pageState === "INSTALLFAIL") && page.downloadUrl.length > 0
            text: qsTr("Download the full setup from the website")
            onClicked: mainWindow.openZovDownloadPage(page.downloadUrl)
        }
    }

    // ---- buttons ----
    Rectangle {
        id: footer
        x: 1
        width: parent.width - 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 1
        height: 62
        color: "#f3f5f8"
        Rectangle { width: parent.width; height: 1; color: "#e1e6ec" }

        LinkText {
            objectName: "skipButton"
            anchors.left: parent.left
            anchors.leftMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            accent: "#5a6678"
            visible: page.pageState === "NOTDOWNLOAD" && page.hasNewVersion
            text: qsTr("Skip this version")
            onClicked: cview.onSkip()
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            layoutDirection: Qt.RightToLeft

            // Listed right to left: the main action sits at the right edge.
            ActionButton {
                objectName: "updateNowButton"; primary: true; accent: page.accent
                visible: page.pageState === "NOTDOWNLOAD" && page.hasNewVersion
                text: qsTr("Update now")
                onClicked: cview.onUpdateNow()
            }
            ActionButton {
                objectName: "remindLaterButton"; accent: page.accent
                visible: page.pageState === "NOTDOWNLOAD" && page.hasNewVersion
                text: qsTr("Remind me later")
                onClicked: cview.onRemindLater()
            }
            ActionButton {
                objectName: "okButton"; primary: true; accent: page.accent
                visible: (page.pageState === "NOTDOWNLOAD" && !page.hasNewVersion) || page.pageState === "INSTALLSUCCESS_EXIT_ZOV"
                text: qsTr("OK")
                onClicked: cview.onOk()
            }
            ActionButton {
                objectName: "retryCheckButton"; primary: true; accent: page.accent
                visible: page.pageState === "CHECKINGFAIL"
                text: qsTr("Try again")
                onClicked: { page.pageState = "CHECKING"; mainWindow.onCheckError(); }
            }
            ActionButton {
                objectName: "retryDownloadButton"; primary: true; accent: page.accent
                visible: page.pageState === "DOWNLOADFAIL" || page.pageState === "INSTALLFAIL"
                text: page.pageState === "INSTALLFAIL" ? qsTr("Download again") : qsTr("Retry")
                onClicked: { page.pageState = "DOWNLOAD"; cview.onDownloadRetry(); }
            }
            ActionButton {
                objectName: "installButton"; primary: true; accent: page.accent
                visible: page.pageState === "DOWNLOADSUCCESS"
                text: qsTr("Install now")
                onClicked: { page.installPercent = 0; page.pageState = "INSTALLING"; cview.onInstall(); }
            }
            ActionButton {
                objectName: "startButton"; primary: true; accent: page.accent
                visible: page.pageState === "INSTALLSUCCESS"
                text: qsTr("Start %1").arg(page.productName)
                onClicked: mainWindow.runZov()
            }
            ActionButton {
                objectName: "cancelDownloadButton"; accent: page.accent
                visible: page.pageState === "DOWNLOAD" || page.pageState === "DOWNLOADFAIL" || page.pageState === "VERIFYFAIL"
                text: page.pageState === "VERIFYFAIL" ? qsTr("Close") : qsTr("Cancel")
                onClicked: cview.onDownloadCancel()
            }
            ActionButton {
                objectName: "cancelInstallButton"; accent: page.accent
                visible: page.pageState === "INSTALLFAIL"
                text: qsTr("Close")
                onClicked: cview.onInstallCancel()
            }
            ActionButton {
                objectName: "laterButton"; accent: page.accent
                visible: page.pageState === "DOWNLOADSUCCESS" || page.pageState === "CHECKINGFAIL" || page.pageState === "CHECKING"
                text: page.pageState === "DOWNLOADSUCCESS" ? qsTr("Later") : qsTr("Close")
                onClicked: cview.onClosed()
            }
            ActionButton {
                objectName: "closeDoneButton"; accent: page.accent
                visible: page.pageState === "INSTALLSUCCESS"
                text: qsTr("Close")
                onClicked: cview.onOk()
            }
        }
    }
}
