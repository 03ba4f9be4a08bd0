// tickpump-page: reads, lays out and draws the driver's pages (app/pageview/PageChild.h).
#include "app/pageview/PageChild.h"

int main(int argc, char** argv)
{
    return RunPageChild(argc, argv);
}
