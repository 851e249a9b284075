#pragma once

#include <QString>

// The program's title and version numbers, read afresh at each use.
namespace AppIdentity {
QString title();
int major();
int minor();
int revision();
}
