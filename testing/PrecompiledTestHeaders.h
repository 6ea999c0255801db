#pragma once
// The headers that nearly every test reads, precompiled once for all test programs and read
// before each test source (qv_use_test_headers, cmake/QvTargets.cmake). Qt's keywords stay
// undefined, as test code has its own "slots" and "emit", and its headers ask for no version tag
// of the Qt library, which the programs without Qt do not link.
#define QT_NO_KEYWORDS
#define QT_NO_VERSION_TAGGING

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
