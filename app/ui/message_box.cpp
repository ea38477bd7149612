#include "app/ui/message_box.h"

#include <QMessageBox>

namespace wn6::app::ui {

namespace {

QMessageBox::Icon IconOf(unsigned type) {
  switch (type & 0xF0) {
    case 0x20:
      return QMessageBox::Question;
    case 0x30:
      return QMessageBox::Warning;
    case 0x40:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

int ShowMessageBox(unsigned type, const QString& caption, const QString& text) {
  const bool question = (type & 0x0F) == 0x04;  // MB_YESNO
  QMessageBox box(IconOf(type), caption, text,
                  question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  box.setDefaultButton(question ? QMessageBox::Yes : QMessageBox::Ok);
  // The texts name folders, and a folder's name may look like markup: read as such it would
  // show another name, or a link the box opens itself, past the launcher's link rules.
  box.setTextFormat(Qt::PlainText);
  const int answer = box.exec();
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok ? 1 : 0;
}

}  // namespace wn6::app::ui
