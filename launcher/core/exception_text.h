#pragma once

// The text of an error as the log shows it: its type's short name and its message, then each
// cause on a line of its own after " ---> ", every cause of an aggregate in turn:
//
//   UpdateException: no mirror reachable
//    ---> IOException: connection refused
//
// The names are the update library's (TypeNameOf): its errors name themselves and standard
// errors map to the family a caller would catch them as ("std::runtime_error" reads
// "Exception"). The top error and eight levels of causes are written; a deeper chain ends in
// " ...(more inner exceptions)".

#include <QString>

#include <exception>
#include <functional>

namespace wn6::launcher {

// Empty for a null error; never ends in white space. `each_message`, when given, is applied
// to every error's own message, not to the " ---> " lines between them.
QString DescribeException(const std::exception_ptr& error,
                          const std::function<QString(const QString&)>& each_message = {});

}  // namespace wn6::launcher
