#include "AppTestSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <fstream>
#include <sstream>

TTestFolder::TTestFolder()
    : FOldConfig(qgetenv("XDG_CONFIG_HOME")),
      FHadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
      FOldState(qgetenv("XDG_STATE_HOME")), FHadState(qEnvironmentVariableIsSet("XDG_STATE_HOME")) {
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Path("config")));
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(Path("state")));
}

TTestFolder::~TTestFolder() {
    if (FHadConfig)
        qputenv("XDG_CONFIG_HOME", FOldConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
    if (FHadState)
        qputenv("XDG_STATE_HOME", FOldState);
    else
        qunsetenv("XDG_STATE_HOME");
}

void TTestFolder::Write(const std::string& Name, const std::string& Text) const {
    std::ofstream File(Path(Name), std::ios::binary);
    File << Text;
}

std::string TTestFolder::Read(const std::string& Name) const {
    std::ifstream File(Path(Name), std::ios::binary);
    std::stringstream Text;
    Text << File.rdbuf();
    return Text.str();
}

std::string ExampleFile(const std::string& Name) {
    return std::string(PX80_EXAMPLES_DIR) + "/" + Name;
}

void RunIdle(int Milliseconds) {
    QEventLoop Loop;
    QTimer::singleShot(Milliseconds, &Loop, &QEventLoop::quit);
    Loop.exec();
}
