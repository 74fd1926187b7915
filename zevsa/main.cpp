// zevsa: the system attendant, run in the foreground.
#include "platform/ServiceHost.h"
#include "zevsa/SVCsa.h"

int main(int argc, char** argv) {
  zev::TZEVsa service;
  zev::ServiceHost host;
  return host.Run(argc, argv, service);
}
