#pragma once
// A page's controls are its own; tests find them the way the design names them, by object
// name. A lookup that finds nothing, more than one control, or one of another type fails
// the running test and ends it with an exception, never with a null pointer: GoogleTest
// reports the exception as that test's failure; under QtTest the failure is recorded first,
// then the exception ends the test executable.

#include <QList>
#include <QObject>
#include <QString>
#include <QTest>
#include <QWidget>
#include <source_location>
#include <stdexcept>
#include <string>

namespace varnock::test {

template <class T>
T& Control(QWidget& page, const char* name,
           std::source_location where = std::source_location::current()) {
    const QList<QObject*> named = page.findChildren<QObject*>(QString::fromLatin1(name));
    if (named.size() == 1) {
        if (T* control = qobject_cast<T*>(named.front())) return *control;
    }
    std::string problem = named.isEmpty() ? "no control named "
                          : named.size() > 1
                              ? "more than one control named "
                              : std::string("not a ") + T::staticMetaObject.className() + " (a " +
                                    named.front()->metaObject()->className() + "): ";
    problem += name;
    problem += " in " + page.objectName().toStdString();
    if (QTest::currentTestFunction() != nullptr) {
        QTest::qFail(problem.c_str(), where.file_name(), static_cast<int>(where.line()));
    }
    throw std::logic_error(problem + " (" + where.file_name() + ":" + std::to_string(where.line()) +
                           ")");
}

}  // namespace varnock::test
