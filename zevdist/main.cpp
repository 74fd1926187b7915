// zevdist: the distribution service, run in the foreground.
#include "zevdist/service/svcDist.h"

int main(int argc, char** argv) {
  zev::TZEVdist service;
  zev::ServiceHost host;
  return host.Run(argc, argv, service);
}
