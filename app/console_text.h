#pragma once

#include <QString>

namespace wn6::app {

// A line for the console with its control characters written escaped, as the log writes
// them ("\x1b", "\t"); only line breaks stay, some texts are laid out with them. Console lines
// carry names and texts from outside (a folder on the command line, a recorded install
// location, a server's error text), and a control character there would steer the terminal.
QString ConsoleText(const QString& line);

}  // namespace wn6::app
