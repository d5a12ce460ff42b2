PicData: 1 1 8
x