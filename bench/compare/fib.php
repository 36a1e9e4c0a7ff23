<?php
// fib(24) by plain recursion: 150,049 calls.
function fib($n) {
  if ($n < 2) return $n;
  return fib($n - 1) + fib($n - 2);
}
echo fib(24), "\n";
