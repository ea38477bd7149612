import QtQuick
import WN6.Launcher

// A news category name in its colour ("cat"; later classes win: update over event over
// notice over plain news).
PlainText {
    property bool notice: false
    property bool event: false
    property bool update: false
    font.pixelSize: 11
    font.weight: 600
    color: update ? Theme.CategoryUpdate
                  : event ? Theme.CategoryEvent : notice ? Theme.CategoryNotice : Theme.CategoryNews
}
