// The peer of the launcher's first-frame benchmark: the smallest Qt Quick window on the same
// Qt and the same backend (Software scene graph, basic render loop), one rectangle in the
// launcher's background colour under the title given as the first argument.

#include <QGuiApplication>

#include "bench/peer_window.h"

int main(int argc, char** argv) {
  return wn6::bench::RunPeerWindow<QGuiApplication>(argc, argv, R"(import QtQuick
Window {
    width: 920
    height: 580
    color: "#0e1014"
    Rectangle { anchors.centerIn: parent; width: 210; height: 54; radius: 10; color: "#4fd1c5" }
})");
}
