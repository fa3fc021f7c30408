#pragma once
// Heavy headers shared by most of the app, compiled once.
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
