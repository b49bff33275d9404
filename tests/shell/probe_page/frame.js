parent.__frameRan = true;
