package net.minecraft.scoreboard;

/** Stand-in of a scoreboard objective. */
public class ScoreboardObjective {}
