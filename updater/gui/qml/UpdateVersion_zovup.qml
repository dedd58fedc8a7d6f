// The update page of the standard product.
import QtQuick 2.12

UpdatePage {
    accent: "#1e6fd9"
    brandFallback: "Kavrin"
}
