#include "AppTestSupport.h"

#include <QEventLoop>
#include <QTimer>

#include <fstream>
#include <sstream>

TTestFolder::TTestFolder()
    : FOldConfig(qgetenv("XDG_CONFIG_HOME")),
      FHadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(Path("config")));
}

TTestFolder::~TTestFolder() {
    if (FHadConfig)
        qputenv("XDG_CONFIG_HOME", FOldConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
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
