<?php
// Branches: 1,000 × 1,000 nested loops, an if/else on every inner pass.
function run() {
  $count = 0;
  for ($i = 0; $i < 1000; $i++) {
    for ($j = 0; $j < 1000; $j++) {
      if (($i + $j) & 1) { $count++; } else { $count += 2; }
    }
  }
  return $count;
}
echo run(), "\n";
