PicData: 3 2 8

0 a
B-c;9z9 8
7 6 5 4 