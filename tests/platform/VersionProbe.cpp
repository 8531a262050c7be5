// A program that only carries a version block (or none) for the version suite.
int main() {
  return 0;
}
