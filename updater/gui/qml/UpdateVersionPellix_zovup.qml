// The update page of the rebranded Pellix editions: the same page in the editions' colour.
import QtQuick 2.12

UpdatePage {
    accent: "#6a3fc1"
    brandFallback: "Pellix"
}
