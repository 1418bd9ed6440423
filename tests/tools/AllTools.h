/*
 * Builds one fixed table in which each row pairs a tool class name with the kind of simulated
 * sensor it needs and a factory that makes the tool over a register controller. Tests walk the
 * whole table or pick one row by name, then call its factory with the controller of a sensor of
 * the row's kind. The table is a function-local static, built on first use, so references to its
 * rows stay valid until the program ends.
 */
#pragma once

// Every tool class with the sensor it works on, for table-driven tests.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimSensor.h"
#include "quorvex/hal/CameraTool.h"
#include "quorvex/tools/Genx320AntiFlicker.h"
#include "quorvex/tools/Genx320Biases.h"
#include "quorvex/tools/Genx320EventRateControl.h"
#include "quorvex/tools/Genx320EventTrailFilter.h"
#include "quorvex/tools/Genx320ROI.h"
#include "quorvex/tools/Genx320Sync.h"
#include "quorvex/tools/Genx320TriggerIn.h"
#include "quorvex/tools/Imx415ApsCtrl.h"
#include "quorvex/tools/Imx636AntiFlicker.h"
#include "quorvex/tools/Imx636Biases.h"
#include "quorvex/tools/Imx636EventRateControl.h"
#include "quorvex/tools/Imx636EventTrailFilter.h"
#include "quorvex/tools/Imx636ROI.h"
#include "quorvex/tools/Imx636Sync.h"
#include "quorvex/tools/Imx636TriggerIn.h"

namespace quorvex::test {

using ToolFactory = std::function<std::shared_ptr<CameraTool>(std::shared_ptr<RegisterController>)>;

struct ToolClass {
    const char* name;
    SimSensor::Kind sensor;
    ToolFactory make;
};

template <typename T>
ToolFactory factory() {
    // The controller is moved into the tool, and the std::function return type turns the
    // shared_ptr<T> into a shared_ptr<CameraTool>, so T must derive from CameraTool.
    return [](std::shared_ptr<RegisterController> c) { return std::make_shared<T>(std::move(c)); };
}

inline const std::vector<ToolClass>& allToolClasses() {
    static const std::vector<ToolClass> classes{
        {"Genx320Biases", SimSensor::Genx320, factory<Genx320Biases>()},
        {"Imx636Biases", SimSensor::Imx636, factory<Imx636Biases>()},
        {"Genx320TriggerIn", SimSensor::Genx320, factory<Genx320TriggerIn>()},
        {"Imx636TriggerIn", SimSensor::Imx636, factory<Imx636TriggerIn>()},
        {"Genx320Sync", SimSensor::Genx320, factory<Genx320Sync>()},
        {"Imx636Sync", SimSensor::Imx636, factory<Imx636Sync>()},
        {"Genx320AntiFlicker", SimSensor::Genx320, factory<Genx320AntiFlicker>()},
        {"Imx636AntiFlicker", SimSensor::Imx636, factory<Imx636AntiFlicker>()},
        {"Genx320EventTrailFilter", SimSensor::Genx320, factory<Genx320EventTrailFilter>()},
        {"Imx636EventTrailFilter", SimSensor::Imx636, factory<Imx636EventTrailFilter>()},
        {"Genx320EventRateControl", SimSensor::Genx320, factory<Genx320EventRateControl>()},
        {"Imx636EventRateControl", SimSensor::Imx636, factory<Imx636EventRateControl>()},
        {"Genx320ROI", SimSensor::Genx320, factory<Genx320ROI>()},
        {"Imx636ROI", SimSensor::Imx636, factory<Imx636ROI>()},
        {"Imx415ApsCtrl", SimSensor::Board, factory<Imx415ApsCtrl>()},
    };
    return classes;
}

// Linear search for an exact, case-sensitive match. An unknown name throws rather than giving a
// null or default row, so a misspelt name stops the test at the look-up.
inline const ToolClass& toolClass(const std::string& name) {
    for (const auto& c : allToolClasses())
        if (name == c.name) return c;
    throw std::invalid_argument("no tool class " + name);
}

}  // namespace quorvex::test
