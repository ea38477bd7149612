#pragma once

// The one process-wide log of the launcher, its setup mode and its uninstaller. Every line
// is "<local time> <LEVEL> <message>", with the user's profile folder and account name
// masked; the file is opened and closed for each line so other programs can read, move or
// delete it at any time. Control characters of a message are written escaped ("\n",
// "\x1b"), so no text can begin a line of its own; only the line breaks between an error's
// causes are kept. Logging never throws.
//
//   Log::Init(folder, "hWN6Launcher.log");
//   Log::Info("install folder set to " + folder);
//   catch (...) { Log::Error("status refresh failed", std::current_exception()); }

#include <QString>

#include <exception>
#include <optional>
#include <ostream>
#include <vector>

#include "launcher/core/redaction.h"

namespace wn6::launcher {

class Log {
 public:
  Log() = delete;

  // Sets the file to <directory>/<file_name>, masks the profile folder and the account name,
  // and moves a file over 1 MiB aside to "<file>.1". The folder is not created. A refused
  // rotation (permission) throws wn6::update::LocalFileException; other rotation errors are
  // ignored and the file simply grows. A line that finds the file over 1 MiB later moves it
  // aside the same way, quietly, so a launcher left running keeps two bounded files.
  static void Init(const QString& directory, const QString& file_name);

  // Points standard error at the log file, for a process started without one, so that what
  // the C++ runtime and libraries write there lands in the log. It follows the file: the
  // first line after the file was moved aside (by this process or another) points it at the
  // new one, so it never keeps writing into "<file>.1" or a deleted file. A later Init ends
  // the following; standard error stays where it was. False when there is no log file or it
  // cannot be opened.
  static bool PointStderrHere();

  // The log file and its folder; none before Init.
  static std::optional<QString> LogFile();
  static std::optional<QString> Directory();

  // Masking pairs (redaction.h). Init replaces them with the user's own.
  static std::vector<Redaction> Redactions();
  static void SetRedactions(std::vector<Redaction> redactions);
  // Adds a pair only when `text` is longer than one character.
  static void AddRedaction(const QString& text, const QString& replacement);

  // When set, every line is also written there (console modes). Set it at start-up, before
  // other threads log; the stream must outlive logging.
  static void SetEcho(std::ostream* echo);
  static std::ostream* Echo();

  static void Info(const QString& message);
  static void Warn(const QString& message);
  // With an error the line reads "<message>: <DescribeException(error)>", each error's own
  // message escaped.
  static void Error(const QString& message, const std::exception_ptr& error = nullptr);
  static void Write(const QString& level, const QString& message);

  // Masks one text with the current pairs.
  static QString Redact(const QString& message);

  // `text` with its control characters escaped as log lines write them: for other lines
  // that carry a name the player chose.
  static QString Escape(const QString& text);
};

}  // namespace wn6::launcher
